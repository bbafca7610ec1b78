#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Files named DADOS.mdb that the program must refuse and leave as they are.
struct BadFile {
    QString name;
    QByteArray bytes;
    QString reason;   // part of the refusal's text
};

QList<BadFile> badFiles();
// Writes bytes to path; false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
