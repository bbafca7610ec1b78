#include "ledger/raw_sqlite.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlDriver>

namespace ledger {

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(v.constData());
}

RawStatement::RawStatement(sqlite3 *db, const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    m_code = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_st, nullptr);
    m_ok = m_code == SQLITE_OK;
}

void RawStatement::took(int rc)
{
    m_code = rc;
    m_ok = rc == SQLITE_OK;
}

void RawStatement::bind(int at, const QVariant &v)
{
    if (!m_ok)
        return;
    if (v.isNull()) {
        took(sqlite3_bind_null(m_st, at));
    } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
        took(sqlite3_bind_int64(m_st, at, v.toLongLong()));
    } else {
        const QString text = v.toString();
        took(sqlite3_bind_text16(m_st, at, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT));
    }
}

void RawStatement::bindUtf8(int at, const QString &text)
{
    if (!m_ok)
        return;
    const QByteArray utf8 = text.toUtf8();
    took(sqlite3_bind_text(m_st, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
}

int RawStatement::step()
{
    if (!m_ok)
        return m_code;
    m_code = sqlite3_step(m_st);
    return m_code;
}

} // namespace ledger
