#pragma once

#include <QString>

namespace ledger {

// The outcome of an operation the store may refuse. A refusal carries a
// reason in Portuguese, ready to be shown to the user.
class [[nodiscard]] Status {
public:
    static Status success() { return Status(); }
    static Status refused(const QString &reason) { return Status(reason.isEmpty() ? QStringLiteral("Operação recusada.") : reason); }

    bool ok() const { return m_reason.isNull(); }
    explicit operator bool() const { return ok(); }
    const QString &reason() const { return m_reason; }

private:
    Status() = default;
    explicit Status(const QString &reason) : m_reason(reason) {}
    QString m_reason;
};

} // namespace ledger
