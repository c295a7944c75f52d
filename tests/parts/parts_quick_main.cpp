#include "TestMain.h"

#include <QtQuickTest>

// A Qt Quick Test program as the view tests start theirs, for the QML files tst_testparts writes.
int main(int argc, char** argv)
{
    TestHome::install();
    TestParts::QuickArguments args(argc, argv);
    return quick_test_main(args.count(), args.values(), "parts", nullptr);
}
