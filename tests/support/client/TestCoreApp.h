#pragma once
// One QCoreApplication for every net test of a program that runs Qt sockets (inline, so
// all test files share it). Header-only: the support library itself links no Qt.

#include <QCoreApplication>

inline QCoreApplication& testCoreApp() {
    static int argc = 1;
    static char name[] = "lumvara_net_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? *instance : *QCoreApplication::instance();
}
