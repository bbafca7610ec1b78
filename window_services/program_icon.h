#pragma once

#include <QIcon>

// The library is static, so its resources are registered by hand before
// the first use of ":/icons/...". Safe to call any number of times.
void initProgramResources();

// The program's icon (a bill with a check mark), 32×32 and 16×16.
QIcon programIcon();
