/*
 * Forwards each ApplicationServices call to an AppServices object held by reference, which must
 * outlive the bridge; the feedback dialog call also passes the stored parent widget, null by
 * default.
 */
#pragma once
// The application delegate's view of the application-services stand-in.

#include "app/AppPorts.h"
#include "platform/AppServices.h"

class QWidget;

class AppServicesBridge : public ApplicationServices {
public:
    AppServicesBridge(AppServices& services, QWidget* parent = nullptr) : services_(services), parent_(parent) {}
    void sendUsageReport() override { services_.sendUsageReport(); }
    void installIssueReporter() override { services_.installIssueReporter(); }
    void showFeedbackDialog() override { services_.showFeedbackDialog(parent_); }

private:
    AppServices& services_;
    QWidget* parent_;
};
