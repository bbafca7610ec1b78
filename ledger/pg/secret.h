#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>
#include <memory>

namespace ledger::pg {

// A password held in memory only: it cannot be copied, and its bytes are
// wiped when it is dropped, so that no stray copy outlives its use. Header
// only, so that the password window can give one without linking libpq.
class Secret {
public:
    Secret() = default;
    // Takes the text as UTF-8 and wipes the caller's copy of it (its own
    // buffer; a copy that Qt shares elsewhere is out of reach).
    static Secret take(QString &text)
    {
        QByteArray utf8 = text.toUtf8();
        Secret s = copyOf(utf8.constData(), size_t(utf8.size()));
        wipeBytes(utf8.data(), size_t(utf8.size()));
        if (!text.isEmpty()) {
            text.fill(QChar(0));
            text.clear();
        }
        return s;
    }
    // A copy of bytes that the caller wipes.
    static Secret copyOf(const char *bytes, size_t size)
    {
        Secret s;
        s.m_size = size;
        s.m_bytes = std::make_unique<char[]>(size + 1);
        std::memcpy(s.m_bytes.get(), bytes, size);
        s.m_bytes[size] = '\0';
        return s;
    }
    Secret(Secret &&other) noexcept : m_bytes(std::move(other.m_bytes)), m_size(other.m_size) { other.m_size = 0; }
    Secret &operator=(Secret &&other) noexcept
    {
        if (this != &other) {
            wipe();
            m_bytes = std::move(other.m_bytes);
            m_size = other.m_size;
            other.m_size = 0;
        }
        return *this;
    }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { wipe(); }

    bool isNull() const { return !m_bytes; }
    size_t size() const { return m_size; }
    // NUL-terminated, as libpq takes it; valid while this lives.
    const char *data() const { return m_bytes ? m_bytes.get() : ""; }
    bool containsNul() const { return m_bytes && std::memchr(m_bytes.get(), '\0', m_size) != nullptr; }

    void wipe()
    {
        if (m_bytes)
            wipeBytes(m_bytes.get(), m_size + 1);
        m_bytes.reset();
        m_size = 0;
    }

private:
    static void wipeBytes(char *p, size_t n)
    {
        if (n)
            ::explicit_bzero(p, n);   // not optimised away, unlike memset
    }

    std::unique_ptr<char[]> m_bytes;
    size_t m_size = 0;
};

} // namespace ledger::pg
