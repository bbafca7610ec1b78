#pragma once

// The rows of a case table that runs on both engines: each case twice, in
// an Engine column, named "file: …" and "server: …".

#include "engine_ledger.h"

#include <QtTest/QTest>

#include <functional>
#include <utility>

Q_DECLARE_METATYPE(Engine)

// `values` adds the case's other columns to each of the two rows.
inline void addEngines(const char *name, const std::function<void(QTestData &)> &values = [](QTestData &) {})
{
    for (const auto &[engine, label] : {std::pair{Engine::File, "file"}, std::pair{Engine::Server, "server"}})
        values(QTest::addRow("%s: %s", label, name) << engine);
}
