// Building long texts piece by piece, writing a large JSON reply, and parsing
// a typical JSON request.
#include "webserver/JSON.h"
#include "webserver/cStringBuilder.h"
#include "webserver/request.h"

#include <benchmark/benchmark.h>

namespace {

void BM_StringBuilderAppend(benchmark::State &state)
{
    // The piece is 26 characters long, so Arg(100000) grows one builder to 2,600,000 characters in
    // each iteration.
    const QString piece = QStringLiteral("\"Interpret\":\"Some Artist\",");
    for (auto _ : state) {
        // Each iteration gets a fresh builder, so every pass measures growth from empty.
        tvl::cStringBuilder sb;
        for (int i = 0; i < state.range(0); ++i)
            sb.Append(piece);
        // Converting inside the loop keeps the final join in the timing, and the appends cannot be
        // optimised away.
        benchmark::DoNotOptimize(sb.toString());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringBuilderAppend)->Arg(1000)->Arg(100000);

void BM_ToJsonTextReply(benchmark::State &state)
{
    // The reply is built once, before the timed loop, so only ToJsonText is measured.
    auto table = tvl::newJsonList();
    for (int i = 0; i < state.range(0); ++i) {
        auto row = tvl::newJsonMap();
        row->Add(QStringLiteral("FID"), QString::number(1000000 + i));
        // Each title holds a double quote, which JSON text must escape, and a non-ASCII letter.
        row->Add(QStringLiteral("Titel"), QStringLiteral("Title with ümlaut / \"quote\" %1").arg(i));
        row->Add(QStringLiteral("Interpret"), QStringLiteral("Artist %1").arg(i));
        row->Add(QStringLiteral("DTimeMsec"), i * 1000);
        table->append(row);
    }
    auto reply = tvl::newJsonMap();
    reply->Add(QStringLiteral("command"), QStringLiteral("suche"));
    reply->Add(QStringLiteral("table"), table);
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QString text = tvl::ToJsonText(reply);
        // QString::size counts UTF-16 code units, not UTF-8 bytes, so the reported byte rate
        // counts characters.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ToJsonTextReply)->Arg(100)->Arg(5000);

void BM_ParseJsonRequest(benchmark::State &state)
{
    const QByteArray body = R"({"command":"suche","subcommand":"","param":"beatles","fid":"null"})";
    const QByteArray text =
        "POST /json HTTP/1.0\r\nHost: station:4545\r\nAuthorization: Basic Z3Vlc3Q6bG9iYnk=\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body;
    for (auto _ : state) {
        tvl::request req(QStringLiteral("/tmp/tvl-bench"));
        req.setRequestData(text);
        benchmark::DoNotOptimize(req.getJsonKey(QStringLiteral("command")));
    }
}
BENCHMARK(BM_ParseJsonRequest);

// A guest's object of many members (about 1 MB): the header and then the
// body, as the server reads them once the sender's login is known.
void BM_ParseManyMembers(benchmark::State &state)
{
    QByteArray body = "{";
    // Keys are padded with zeros to five digits. Member 0 is "k00000":"vvv", and each later
    // member, such as ,"k00001":"vvv", is 15 bytes, so 76,000 members make about 1.14 MB.
    for (int i = 0; i < state.range(0); ++i)
        body += (i ? ",\"k" : "\"k") + QByteArray::number(i).rightJustified(5, '0') + "\":\"vvv\"";
    body += '}';
    const QByteArray text = "POST /api HTTP/1.0\r\nAuthorization: Basic Z3Vlc3Q6bG9iYnk=\r\n"
                            "Content-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n" + body;
    for (auto _ : state) {
        tvl::request req(QStringLiteral("/tmp/tvl-bench"));
        req.setRequestData(text);
        // No member of this body is named command, so the lookup cannot find it.
        benchmark::DoNotOptimize(req.getJsonKey(QStringLiteral("command")));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseManyMembers)->Arg(76000)->Unit(benchmark::kMillisecond);

// A reply that echoes a command of 900,000 characters: plain letters, and
// control characters that the writer escapes.
void BM_EchoLongCommand(benchmark::State &state)
{
    QString command(900000, QLatin1Char('a'));
    if (state.range(0))
        for (qsizetype i = 0; i < command.size(); i += 3)
            command[i] = QChar(1);
    for (auto _ : state) {
        auto reply = tvl::newJsonMap();
        reply->Add(QStringLiteral("command"), command);
        reply->Add(QStringLiteral("status"), QStringLiteral("ok"));
        // toUtf8 runs inside the loop, so the timing covers encoding the reply as well as writing
        // it.
        benchmark::DoNotOptimize(tvl::ToJsonText(tvl::JsonValue(reply)).toUtf8());
    }
}
BENCHMARK(BM_EchoLongCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
