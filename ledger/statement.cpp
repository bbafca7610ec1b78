/*
 * Turns one statement of the program's dialect into a Translation: a condition, the values bound
 * to it and flags for the kind of key compared. translate() has tokenize() cut the text into
 * tokens, then checks them by position against the few accepted shapes. A comparison goes on to
 * compare(), which picks day or text rules by the column and lets the db::Dialect write the SQL.
 * Statement text never reaches the condition except as a checked operator; column names come from
 * the resolved Column. Each failed step returns a refusal at once.
 */
#include "ledger/statement.h"

#include "ledger/db/dialect.h"
#include "ledger/entry.h"

#include <QDate>

#include <algorithm>
#include <optional>

namespace ledger {

namespace {

// For Bracketed and DateLiteral the text is what stands between the delimiters, without them.
struct Token {
    enum Kind { Word, Bracketed, Star, Marker, DateLiteral, Operator } kind;
    QString text;
};

using Kind = Refusal::Kind;

Status unrecognised(const QString &statement)
{
    return Status::refused(Refusal::of(Kind::StatementUnknown).withText(statement));
}

// Letters of any script count, so an accented name is one word; a name with a space has to come in
// [ ].
bool isWordChar(QChar c) { return c == u'_' || c.isLetterOrNumber(); }

// Splits the statement into words, [names], *, ?, #literals# and operators.
std::optional<QList<Token>> tokenize(const QString &s)
{
    QList<Token> out;
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (isWordChar(c)) {
            const qsizetype start = i;
            while (i < s.size() && isWordChar(s.at(i)))
                ++i;
            out.append({Token::Word, s.mid(start, i - start)});
        } else if (c == u'[' || c == u'#') {
            const QChar close = c == u'[' ? u']' : u'#';
            // The first closing mark ends the token, with no escape for it inside. An unclosed one
            // refuses the whole statement.
            const qsizetype end = s.indexOf(close, i + 1);
            if (end < 0)
                return std::nullopt;
            out.append({c == u'[' ? Token::Bracketed : Token::DateLiteral, s.mid(i + 1, end - i - 1)});
            i = end + 1;
        } else if (c == u'*') {
            out.append({Token::Star, QStringLiteral("*")});
            ++i;
        } else if (c == u'?') {
            out.append({Token::Marker, QStringLiteral("?")});
            ++i;
        } else if (c == u'=' || c == u'<' || c == u'>') {
            QString op(c);
            if (i + 1 < s.size()) {
                const QChar n = s.at(i + 1);
                // Joins only <=, <> and >=. Something like =< becomes two operators, and the
                // length check in translate() then refuses it.
                if ((c == u'<' && (n == u'=' || n == u'>')) || (c == u'>' && n == u'='))
                    op += n;
            }
            out.append({Token::Operator, op});
            i += op.size();
        } else {
            // Any other character, such as a quote, a semicolon or a minus sign, makes the whole
            // statement unrecognised.
            return std::nullopt;
        }
    }
    return out;
}

// False past the end, so callers may probe any later position without checking the length. A
// bracketed word is never a keyword.
bool isKeyword(const QList<Token> &t, qsizetype at, const char *word)
{
    return at < t.size() && t[at].kind == Token::Word
           && t[at].text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isTable(const QList<Token> &t, qsizetype at)
{
    return at < t.size() && (t[at].kind == Token::Word || t[at].kind == Token::Bracketed)
           && t[at].text.compare(QLatin1String("a_pagar"), Qt::CaseInsensitive) == 0;
}


// The day a date operand stands for: a #literal# or a ? value.
Status dayOperand(const Token &operand, const QVariantList &params, const DateRule &rule, QDate &day)
{
    if (operand.kind == Token::DateLiteral) {
        const auto d = rule.read(operand.text);
        if (!d)
            return Status::refused(Refusal::of(Kind::BadDateLiteral).withText(operand.text));
        day = *d;
        return Status::success();
    }
    // The operand is a marker here, and translate() has matched the marker count to params, so
    // there is exactly one value.
    const QVariant &v = params.first();
    // An invalid QDate passes both type tests and ends as NoDateGiven.
    if (v.typeId() == QMetaType::QDate && v.toDate().isValid()) {
        day = v.toDate();
        return Status::success();
    }
    if (v.typeId() == QMetaType::QString) {
        if (const auto d = rule.read(v.toString())) {
            day = *d;
            return Status::success();
        }
        return Status::refused(Refusal::of(Kind::NotADate).withText(v.toString()));
    }
    return Status::refused(Kind::NoDateGiven);
}

// Writes to out only once the operand is accepted, so a refusal leaves it as translate() reset it.
Status compare(Column column, const QString &op, const Token &operand, const QVariantList &params,
               const DateRule &rule, const db::Dialect &sql, Translation &out)
{
    if (isDateColumn(column)) {
        QDate day;
        if (const auto s = dayOperand(operand, params, rule, day); !s)
            return s;
        out.condition = sql.dayComparison(rule, column, op);
        // Binds the key of the day, not the date's text, to go with the dialect's day comparison.
        out.binds = {DateRule::dayKey(day)};
        out.dayKey = true;
        return Status::success();
    }
    if (operand.kind == Token::DateLiteral)
        return Status::refused(Refusal::of(Kind::TextColumnDate).withText(columnName(column)));
    const QVariant &v = params.first();
    if (v.typeId() != QMetaType::QString)
        return Status::refused(Refusal::of(Kind::TextNotGiven).withText(columnName(column)));
    out.condition = sql.textComparison(column, op);
    out.textKey = true;
    // A null QString would bind as NULL and match nothing.
    const QString text = v.toString();
    out.binds = {text.isNull() ? QString::fromLatin1("", 0) : text};
    return Status::success();
}

} // namespace

Status Statement::translate(const QString &statement, const QVariantList &params, const DateRule &rule,
                            const db::Dialect &sql, Translation &out)
{
    // Cleared first, so nothing of an earlier translation survives. After a refusal the condition
    // is empty, which also means every row: the Status must be looked at before out is used.
    out = Translation{};
    const auto tokens = tokenize(statement);
    if (!tokens || tokens->isEmpty())
        return unrecognised(statement);
    const QList<Token> &t = *tokens;

    // Counted before the shape is checked: a plain a_pagar given one value is refused as a
    // mismatch of 0 and 1, and the operand code can rely on the count.
    const int markers = int(std::count_if(t.begin(), t.end(), [](const Token &k) { return k.kind == Token::Marker; }));
    if (markers != params.size())
        return Status::refused(Refusal::of(Kind::ValuesMismatch).withText(statement).withNumbers(markers, params.size()));

    if (t.size() == 1 && isTable(t, 0))
        return Status::success();

    if (!(isKeyword(t, 0, "SELECT") && t.size() > 1 && t[1].kind == Token::Star && isKeyword(t, 2, "FROM")
          && isTable(t, 3)))
        return unrecognised(statement);
    if (t.size() == 4)
        return Status::success();
    // Seven tokens are the least that let t[5] and t[6] be read below.
    if (!isKeyword(t, 4, "WHERE") || t.size() < 7)
        return unrecognised(statement);

    const Token &name = t[5];
    if (name.kind != Token::Word && name.kind != Token::Bracketed)
        return unrecognised(statement);
    const auto column = columnByName(name.text);
    if (!column)
        return Status::refused(Refusal::of(Kind::UnknownColumn).withText(name.text));

    if (isKeyword(t, 6, "IS")) {
        const bool negated = isKeyword(t, 7, "NOT");
        // IS NULL has NULL at index 7 and 8 tokens in all; IS NOT NULL has it at 8 and 9 tokens.
        // Anything after NULL is refused.
        const qsizetype nullAt = negated ? 8 : 7;
        if (!isKeyword(t, nullAt, "NULL") || t.size() != nullAt + 1)
            return unrecognised(statement);
        out.condition = QStringLiteral("%1 IS %2NULL").arg(sql.name(*column), negated ? QStringLiteral("NOT ") : QString());
        return Status::success();
    }

    // The length is tested first because t[7] is read next. Exactly one comparison fits: a second
    // condition joined by AND, or a bare word as operand, is refused.
    if (t.size() != 8 || t[6].kind != Token::Operator
        || (t[7].kind != Token::DateLiteral && t[7].kind != Token::Marker))
        return unrecognised(statement);
    return compare(*column, t[6].text, t[7], params, rule, sql, out);
}

} // namespace ledger
