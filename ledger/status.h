#pragma once

#include "ledger/refusal.h"

#include <QString>

#include <memory>

namespace ledger {

// The outcome of an operation the ledger may refuse: success, or a refusal
// that says why in data. reason() is the refusal as the user reads it.
class [[nodiscard]] Status {
public:
    static Status success() { return Status(); }
    static Status refused(const Refusal &refusal) { return Status(std::make_shared<const Refusal>(refusal)); }
    static Status refused(Refusal::Kind kind) { return refused(Refusal::of(kind)); }

    bool ok() const { return !m_refusal; }
    explicit operator bool() const { return ok(); }

    // Only when refused.
    const Refusal &refusal() const { return *m_refusal; }
    bool is(Refusal::Kind kind) const { return m_refusal && m_refusal->kind == kind; }
    // In Portuguese, ready to be shown (ledger/reasons.cpp); null on success.
    QString reason() const;

    // The same refusal, or both a success.
    bool sameAs(const Status &other) const
    {
        return ok() ? other.ok() : !other.ok() && refusal() == other.refusal();
    }

private:
    Status() = default;
    explicit Status(std::shared_ptr<const Refusal> refusal) : m_refusal(std::move(refusal)) {}
    std::shared_ptr<const Refusal> m_refusal;
};

} // namespace ledger
