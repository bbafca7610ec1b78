#pragma once

#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace ledger {

// The nine columns of a_pagar, in grid order and in the order every window
// reads and writes them.
enum class Column {
    ID,
    NroDocumento,
    DataVencimento,
    ValorDocumento,
    CodFornecedor,
    TipoDocumento,
    Descricao,
    DataLancamento,
    DataPagamento,
};

inline constexpr int ColumnCount = 9;

struct ColumnInfo {
    Column column;
    const char *name;    // exact stored name, UTF-8
    const char *caption; // grid heading, UTF-8
    bool isDate;
    int gridWidthTwips;
};

const std::array<ColumnInfo, ColumnCount> &columns();
const ColumnInfo &info(Column c);

QString columnName(Column c);
QString columnCaption(Column c);
bool isDateColumn(Column c);
// Exact, case-sensitive match on the stored name.
std::optional<Column> columnByName(const QString &name);

inline int index(Column c) { return static_cast<int>(c); }
inline Column columnAt(int i) { return static_cast<Column>(i); }

// The name in double quotes, as the statements (db::Dialect) and the
// messages write it.
QString quotedName(Column c);
// The columns from `first` on, in column order.
QList<Column> columnsFrom(Column first);

} // namespace ledger
