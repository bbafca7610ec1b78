/*
 * Translates what the PostgreSQL side reports (refused statements, failed start-ups, findings
 * about the server's table, refused links) into the program's general ledger::Refusal. Findings
 * and link refusals can also be turned back: their enums travel as plain numbers and their texts
 * in fixed places, so the two functions of such a pair must change together.
 */
#include "ledger/pg/refusals.h"

namespace ledger::pg {

using Kind = ledger::Refusal::Kind;
using Act = ledger::Refusal::Act;
using Left = ledger::Refusal::Left;
using Source = ledger::Refusal::Code::Source;

// This and targetOf() fill the fields by position, so both depend on host, port, database and user
// standing in that order in the two structs.
ledger::Refusal::Server serverOf(const Target &t) { return {t.host, t.port, t.database, t.user}; }

Target targetOf(const ledger::Refusal::Server &s) { return {s.host, s.port, s.database, s.user}; }

// The kind already worked out goes first; the SQLSTATE is looked at only for None and Other. Whole
// codes must be tested before the class they begin with: "23505" gives Duplicate, while "23P01"
// matches no whole code and falls to the "23" prefix as RuleRefused. A code that nothing matches,
// or an empty one, ends as EngineRefused.
Kind kindOf(const Refusal &r)
{
    switch (r.kind) {
    case RefusalKind::None: break;
    case RefusalKind::LockTimeout: return Kind::Busy;
    case RefusalKind::StatementTimeout: return Kind::TimedOut;
    case RefusalKind::Interrupted: return Kind::Interrupted;
    case RefusalKind::Serialization: return Kind::Conflict;
    case RefusalKind::InsufficientPrivilege: return Kind::NoPermission;
    case RefusalKind::BadText: return Kind::BadText;
    case RefusalKind::ConnectionLost: return Kind::ConnectionLost;
    case RefusalKind::Other: break;
    }
    const QByteArray &s = r.sqlState;
    if (s == "23502")
        return Kind::NotNull;
    if (s == "23505")
        return Kind::Duplicate;
    if (s == "23514")
        return Kind::CheckFailed;
    if (s == "23503")
        return Kind::ForeignKey;
    if (s.startsWith("23"))
        return Kind::RuleRefused;
    if (s == "22001" || s == "54000")
        return Kind::TooBig;
    if (s.startsWith("22"))
        return Kind::WrongType;
    if (s == "53100")
        return Kind::Full;
    if (s == "53200")
        return Kind::NoMemory;
    if (s == "25006")
        return Kind::ReadOnly;
    if (s == "40P01")
        return Kind::Conflict;
    if (s.startsWith("08") || s.startsWith("57P"))
        return Kind::ConnectionLost;
    if (s == "XX001" || s == "XX002")
        return Kind::Damaged;
    if (s == "58030")
        return Kind::DiskError;
    if (s.startsWith("42"))
        return Kind::BadStatement;
    return Kind::EngineRefused;
}

ledger::Refusal refusalOf(const Refusal &r, const Target &t, Act act)
{
    ledger::Refusal out = ledger::Refusal::of(kindOf(r), QString(), act);
    // A SQLSTATE is text and may hold letters, so it goes in the last field and the number stays
    // 0.
    out.code = {Source::PostgreSQL, 0, r.sqlState};
    out.server = serverOf(t);
    // The server's own words, where nothing else tells what it refused.
    if (r.kind == RefusalKind::Other && out.kind == Kind::EngineRefused)
        out.text = r.detail.section(u'\n', 0, 0);
    return out;
}

// The act is Open here, since a start-up fails before any statement is sent. Faults without a kind
// of their own stay StartupFailed, and only these carry libpq's words, as the other kinds already
// name the cause.
ledger::Refusal refusalOf(const StartupFailure &f)
{
    Kind kind = Kind::StartupFailed;
    switch (f.fault) {
    case StartupFault::None:
    case StartupFault::Other: break;
    case StartupFault::Refused: kind = Kind::ServerRefused; break;
    case StartupFault::Unreachable: kind = Kind::ServerUnreachable; break;
    case StartupFault::TimedOut: kind = Kind::ServerTimedOut; break;
    case StartupFault::HostUnknown: kind = Kind::ServerUnknown; break;
    case StartupFault::PasswordNeeded: kind = Kind::PasswordNeeded; break;
    case StartupFault::PasswordRefused: kind = Kind::PasswordRefused; break;
    case StartupFault::DatabaseMissing: kind = Kind::DatabaseMissing; break;
    case StartupFault::CertificateRefused: kind = Kind::CertificateRefused; break;
    }
    ledger::Refusal out = ledger::Refusal::of(kind, QString(), Act::Open);
    // A non-zero errno makes the system the source of the code, as for a refused connection;
    // otherwise it is PostgreSQL, with the SQLSTATE if the server gave one.
    out.code = {f.systemError ? Source::System : Source::PostgreSQL, f.systemError, f.sqlState};
    out.server = serverOf(f.target);
    if (kind == Kind::StartupFailed)
        out.text = f.detail;
    return out;
}

// The finding's kind goes into number, its name and detail into names, in the order in which
// findingOf() takes them out.
ledger::Refusal refusalOf(const Finding &f, const Target &t)
{
    ledger::Refusal out = ledger::Refusal::of(Kind::ServerTable, QString(), Act::Open, Left::NothingChanged);
    out.server = serverOf(t);
    out.number = int(f.kind);
    out.names = {f.name, f.detail};
    return out;
}

Finding findingOf(const ledger::Refusal &r)
{
    // value() gives an empty string when names is shorter, so a refusal without them does not fail
    // here.
    return {Finding::Kind(r.number), r.names.value(0), r.names.value(1)};
}

ledger::Refusal refusalOf(const LinkRefusal &l, const QString &shown)
{
    ledger::Refusal out = ledger::Refusal::of(Kind::LinkRefused, shown, Act::Open, Left::Untouched);
    out.number = int(l.kind);
    out.text = QString::fromUtf8(l.key);
    out.names = {QString::number(int(l.why)), l.detail};
    // One field serves two counts, and the kind tells which: a link of format 2 travels as
    // NewerFormat with total 2, one with three rows as RowCount with total 3.
    out.total = l.kind == LinkRefusal::Kind::NewerFormat ? l.format : l.rows;
    // Set only for a real errno, so that linkRefusalOf() can tell from the source whether the
    // number is one.
    if (l.systemError)
        out.code = {Source::System, l.systemError, {}};
    return out;
}

// Undoes refusalOf(LinkRefusal). Meant only for refusals made there, as the numbers are cast to
// the enums without a check. The kind has to be restored first, because it decides whether total
// goes back into format or rows.
LinkRefusal linkRefusalOf(const ledger::Refusal &r)
{
    LinkRefusal l;
    l.kind = LinkRefusal::Kind(r.number);
    l.key = r.text.toUtf8();
    l.why = LinkRefusal::Why(r.names.value(0).toInt());
    l.detail = r.names.value(1);
    l.systemError = r.code.source == Source::System ? r.code.number : 0;
    (l.kind == LinkRefusal::Kind::NewerFormat ? l.format : l.rows) = r.total;
    return l;
}

} // namespace ledger::pg
