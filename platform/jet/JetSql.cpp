/*
 * Rewrites one Jet-dialect SQL text as SQLite SQL in a single pass over tokens. tokenize splits
 * the text, keeping literals, quoted names and comments as whole tokens, and notes each token's
 * bracket depth. translateJetSql then emits the tokens one by one, checking the nearest non-space
 * neighbours through nextSolid and prevSolid. State that lasts beyond one token is tied to bracket
 * depth, so a subquery is handled on its own; this state covers pending TOP limits and the current
 * UPDATE's SET list. isBareName tells a single name apart from a statement.
 */
#include "platform/jet/JetSql.h"

#include <QList>
#include <QRegularExpression>

namespace tvl::jet {

namespace {

struct Token {
    // Space also covers comments, so neighbour tests step over them. Text tokens are never altered
    // by translateJetSql.
    enum Kind { Word, Number, Text, Quoted, Space, Symbol } kind;
    QString text;
    // A '(' carries the depth outside it and its matching ')' the depth inside it, so a ')' can
    // close state that was opened within its brackets.
    int depth = 0; // bracket depth before the token
};

QList<Token> tokenize(const QString &s)
{
    QList<Token> out;
    int depth = 0;
    int i = 0;
    const int n = int(s.size());
    // Each pass takes one token, from i up to j. Unterminated comments, literals and quoted names
    // run to the end of the text. In a literal a doubled quote stays inside, so 'it''s' is one
    // token; quoted names have no such escape.
    while (i < n) {
        const QChar c = s.at(i);
        int j = i + 1;
        Token::Kind kind = Token::Symbol;
        if (c.isSpace()) {
            while (j < n && s.at(j).isSpace())
                ++j;
            kind = Token::Space;
        } else if (c == QLatin1Char('-') && j < n && s.at(j) == QLatin1Char('-')) {
            while (j < n && s.at(j) != QLatin1Char('\n'))
                ++j;
            kind = Token::Space;
        } else if (c == QLatin1Char('/') && j < n && s.at(j) == QLatin1Char('*')) {
            const int e = s.indexOf(QLatin1String("*/"), j + 1);
            j = e < 0 ? n : e + 2;
            kind = Token::Space;
        } else if (c == QLatin1Char('\'')) {
            while (j < n) {
                if (s.at(j) == QLatin1Char('\'')) {
                    if (j + 1 < n && s.at(j + 1) == QLatin1Char('\'')) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            kind = Token::Text;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('[') || c == QLatin1Char('`')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            while (j < n && s.at(j) != close)
                ++j;
            j = std::min(j + 1, n);
            kind = Token::Quoted;
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            while (j < n && (s.at(j).isLetterOrNumber() || s.at(j) == QLatin1Char('_')))
                ++j;
            kind = Token::Word;
        } else if (c.isDigit()) {
            // A number also takes the letters, digits and dots that follow it, so 12.5 and 1e5 are
            // single tokens.
            while (j < n && (s.at(j).isLetterOrNumber() || s.at(j) == QLatin1Char('.')))
                ++j;
            kind = Token::Number;
        } else if ((c == QLatin1Char(':') || c == QLatin1Char('@') || c == QLatin1Char('$')) && j < n &&
                   (s.at(j).isLetter() || s.at(j) == QLatin1Char('_'))) {
            while (j < n && (s.at(j).isLetterOrNumber() || s.at(j) == QLatin1Char('_')))
                ++j;
            kind = Token::Word; // a named parameter; never a keyword
        } else if ((c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('|') ||
                    c == QLatin1Char('!')) &&
                   j < n &&
                   (s.at(j) == QLatin1Char('=') || s.at(j) == QLatin1Char('>') ||
                    s.at(j) == QLatin1Char('|'))) {
            // So <=, <>, >=, !=, >> and || are single symbols, and '<', '>', '|' or '!' stands
            // alone only when no =, > or | follows.
            ++j;
        }
        Token t{kind, s.mid(i, j - i), depth};
        if (kind == Token::Symbol && c == QLatin1Char('('))
            ++depth;
        else if (kind == Token::Symbol && c == QLatin1Char(')'))
            depth = std::max(0, depth - 1);
        out.append(t);
        i = j;
    }
    return out;
}

bool isWord(const Token &t, const char *w)
{
    return t.kind == Token::Word && t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
}

// Index of the next token that is not space, or -1.
int nextSolid(const QList<Token> &ts, int i)
{
    for (++i; i < ts.size(); ++i)
        if (ts[i].kind != Token::Space)
            return i;
    return -1;
}

int prevSolid(const QList<Token> &ts, int i)
{
    // Index of the previous token that is not space, or -1. isSymbol treats -1 as out of range and
    // answers false.
    for (--i; i >= 0; --i)
        if (ts[i].kind != Token::Space)
            return i;
    return -1;
}

bool isSymbol(const QList<Token> &ts, int i, QChar c)
{
    return i >= 0 && i < ts.size() && ts[i].kind == Token::Symbol && ts[i].text == QString(c);
}

} // namespace

QString translateJetSql(const QString &jetSql)
{
    QList<Token> ts = tokenize(jetSql);
    // Pending LIMITs of SELECT ... TOP n, per bracket depth.
    QList<QPair<int, QString>> limits;
    // Inside the SET list of an UPDATE at this depth (-1: none).
    int setDepth = -1;
    // UPDATE t AS a: SQLite does not resolve the alias on every target, so
    // the alias is dropped and a. becomes t.
    QString updAlias, updTarget;
    QString out;
    // Appends every pending LIMIT recorded at the given depth or deeper, newest first, and removes
    // it. A ')' passes its inner depth, so "(SELECT TOP 3 x FROM t)" becomes "(SELECT x FROM t
    // LIMIT 3)". ';' and the end of the text pass 0, which flushes all.
    auto flushLimit = [&](int depth) {
        for (int k = int(limits.size()) - 1; k >= 0; --k) {
            if (limits[k].first >= depth) {
                out += QStringLiteral(" LIMIT ") + limits[k].second;
                limits.removeAt(k);
            }
        }
    };
    for (int i = 0; i < ts.size(); ++i) {
        Token &t = ts[i];
        const int before = prevSolid(ts, i);
        // A word after a dot is a column or member name, so no keyword rewrite applies to it:
        // x.Now and t.Left stay as written.
        const bool afterDot = isSymbol(ts, before, QLatin1Char('.'));
        if (t.kind == Token::Symbol && t.text == QLatin1String(")")) {
            flushLimit(t.depth);
            if (setDepth >= t.depth)
                setDepth = -1;
        }
        if (t.kind == Token::Symbol && t.text == QLatin1String(";"))
            flushLimit(0);
        if (t.kind == Token::Word && !afterDot) {
            const int next = nextSolid(ts, i);
            const bool beforeDot = isSymbol(ts, next, QLatin1Char('.'));
            const bool beforeParen = isSymbol(ts, next, QLatin1Char('('));
            // True, False, Now and Mod are rewritten only as bare words. Followed by '.' or '('
            // they are a qualifier or a call, so now() stays a single call instead of becoming
            // now()().
            if ((isWord(t, "true") || isWord(t, "false")) && !beforeDot && !beforeParen) {
                out += isWord(t, "true") ? QStringLiteral("-1") : QStringLiteral("0");
                continue;
            }
            if (isWord(t, "now") && !beforeDot && !beforeParen) {
                out += QStringLiteral("now()");
                continue;
            }
            if (isWord(t, "mod") && !beforeDot && !beforeParen) {
                out += QStringLiteral("%");
                continue;
            }
            // LEFT, RIGHT and ISNULL are keywords to SQLite; as functions they
            // run under other names.
            if ((isWord(t, "left") || isWord(t, "right") || isWord(t, "isnull")) && beforeParen) {
                // Rewritten only before '(' so that LEFT JOIN and RIGHT JOIN are untouched. The
                // original spelling follows the prefix, as in jet_Left, which works because SQLite
                // ignores case in function names.
                out += QStringLiteral("jet_") + t.text;
                continue;
            }
            if (isWord(t, "distinctrow")) {
                out += QStringLiteral("DISTINCT");
                continue;
            }
            // "SELECT TOP 10 * FROM t" records the SELECT's depth with "10" and skips TOP and the
            // number, giving "SELECT * FROM t LIMIT 10". A DISTINCT, DISTINCTROW or ALL before TOP
            // is copied along with its leading space. A TOP not followed by a number passes
            // through as written.
            if (isWord(t, "select")) {
                out += t.text;
                int k = next;
                if (k >= 0 &&
                    (isWord(ts[k], "distinct") || isWord(ts[k], "distinctrow") || isWord(ts[k], "all"))) {
                    // copy the keyword and the space before it
                    for (int m = i + 1; m <= k; ++m)
                        out += isWord(ts[m], "distinctrow") ? QStringLiteral("DISTINCT") : ts[m].text;
                    i = k;
                    k = nextSolid(ts, k);
                }
                if (k >= 0 && isWord(ts[k], "top")) {
                    const int num = nextSolid(ts, k);
                    if (num >= 0 && ts[num].kind == Token::Number) {
                        limits.append({t.depth, ts[num].text});
                        i = num;
                    }
                }
                continue;
            }
            // In "UPDATE t AS a SET a.x = 1", UPDATE and the target are copied and " AS a" is
            // skipped. The names are kept so that later "a." qualifiers become "t." and SET
            // targets lose them, giving "UPDATE t SET x = 1". Without AS, the statement is left
            // unchanged here.
            if (isWord(t, "update")) {
                const int target = nextSolid(ts, i);
                const int as = target >= 0 ? nextSolid(ts, target) : -1;
                const int alias = as >= 0 ? nextSolid(ts, as) : -1;
                if (alias >= 0 && isWord(ts[as], "as") &&
                    (ts[alias].kind == Token::Word || ts[alias].kind == Token::Quoted)) {
                    updTarget = ts[target].text;
                    updAlias = ts[alias].text;
                    out += t.text;
                    for (int m = i + 1; m <= target; ++m)
                        out += ts[m].text;
                    i = alias;
                    continue;
                }
            }
            if (!updAlias.isEmpty() && beforeDot && t.text.compare(updAlias, Qt::CaseInsensitive) == 0) {
                // re-examined below as a qualifier of a SET target
                t.text = updTarget;
            }
            if (isWord(t, "set")) {
                // An UPDATE's SET list at this depth begins here.
                for (int p = before; p >= 0; --p) {
                    if (ts[p].depth == t.depth && isWord(ts[p], "update")) {
                        setDepth = t.depth;
                        break;
                    }
                    if (ts[p].depth == t.depth && (isWord(ts[p], "select") || isWord(ts[p], "where")))
                        break;
                }
                out += t.text;
                continue;
            }
            if (isWord(t, "where") && setDepth == t.depth)
                setDepth = -1;
        }
        // In a SET list: "x.col =" becomes "col =".
        if (setDepth == t.depth && (t.kind == Token::Word || t.kind == Token::Quoted)) {
            // A target is a name right after SET or after a comma. Only "name . column =" loses
            // its qualifier, so "UPDATE t SET t.a = 1, t.b = 2" gives "SET a = 1, b = 2". A
            // qualified name on the right of "=" is kept.
            const bool atTarget =
                (before >= 0 && isWord(ts[before], "set")) || isSymbol(ts, before, QLatin1Char(','));
            const int dot = nextSolid(ts, i);
            if (atTarget && isSymbol(ts, dot, QLatin1Char('.'))) {
                const int col = nextSolid(ts, dot);
                const int eq = col >= 0 ? nextSolid(ts, col) : -1;
                if (eq >= 0 && isSymbol(ts, eq, QLatin1Char('='))) {
                    i = dot; // drop the qualifier and the dot
                    continue;
                }
            }
        }
        if (t.kind == Token::Symbol && t.text == QLatin1String("&")) {
            out += QStringLiteral("||");
            continue;
        }
        if (t.kind == Token::Symbol && t.text == QLatin1String("/")) {
            out += QStringLiteral("*1.0/"); // Jet divides as floating point: 8/24 is not 0
            continue;
        }
        if (t.kind == Token::Symbol && t.text == QLatin1String(";")) {
            out += t.text;
            continue;
        }
        out += t.text;
    }
    // Limits still pending belong to a SELECT that no ')' or ';' closed, so they go at the very
    // end.
    flushLimit(0);
    return out;
}

bool isBareName(const QString &source)
{
    // Matches a whole text that is one bracketed name, or one identifier of word characters and
    // dots, with optional surrounding whitespace. "pl_all", " [QU_FindFile] " and "main.db_all"
    // are bare. Text with an operator, or with a space inside an unbracketed name, is not.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\[[^\\]]+\\]|[A-Za-z_][\\w.]*)\\s*$"));
    return re.match(source).hasMatch();
}

} // namespace tvl::jet
