// The cost of refusing a wrong password whose refusal is known already, as a
// flood of guesses from ever fresh networks makes the gate do, against the
// number of networks whose failures it remembers: with 1,000 remembered and
// with 100,000 (the most it keeps). Each refusal comes from a /64 never seen
// before, as the guesses of the flood do; the figures should not grow with
// the networks remembered.
#include "webserver/PasswordGate.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A user list whose every check is known: "lobby" is guest's password,
// anything else is refused without the slow work.
std::shared_ptr<const tvl::RemoteUsers> knownUsers()
{
    auto users = std::make_shared<tvl::RemoteUsers>();
    users->Add(QStringLiteral("guest"), QString())->addPermission(QStringLiteral("login"));
    users->setPasswordCheck(
        [](const tvl::RemoteUser &, const QString &p) { return p == QLatin1String("lobby"); });
    users->setKnownVerdict([](const tvl::RemoteUser &, const QString &p) -> std::optional<bool> {
        return p == QLatin1String("lobby");
    });
    return users;
}

// The /64 of number n: 2001:db8:n/32 bits...::1.
QHostAddress freshNetwork(quint32 n)
{
    Q_IPV6ADDR a{};
    a.c[0] = 0x20;
    a.c[1] = 0x01;
    a.c[2] = 0x0d;
    a.c[3] = 0xb8;
    a.c[4] = quint8(n >> 24);
    a.c[5] = quint8(n >> 16);
    a.c[6] = quint8(n >> 8);
    a.c[7] = quint8(n);
    a.c[15] = 1;
    return QHostAddress(a);
}

void BM_RefusalAfterNetworks(benchmark::State &state)
{
    int argc = 0;
    static QCoreApplication app(argc, nullptr);
    const auto users = knownUsers();
    tvl::PasswordGate gate;
    const QString name = QStringLiteral("guest"), wrong = QStringLiteral("not-lobby");
    quint32 next = 1;
    quint64 asker = 1;
    int refused = 0;
    const auto refuse = [&] {
        gate.resolve(users, name, wrong, freshNetwork(next++), asker++,
                     [&refused](tvl::PasswordGate::Verdict v) {
                         refused += v.user && v.user->Permissions->Count() == 0;
                     });
    };
    for (int i = 0; i < state.range(0); ++i)
        refuse();
    for (auto _ : state)
        refuse();
    state.counters["remembered"] = gate.remembered();
    if (refused != int(next - 1))
        state.SkipWithError("a wrong password was not refused");
}
BENCHMARK(BM_RefusalAfterNetworks)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(100000)->Iterations(5000);

} // namespace

BENCHMARK_MAIN();
