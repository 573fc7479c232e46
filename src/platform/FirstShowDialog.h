#pragma once
// A dialog window that tells its controller, once, that its view has appeared: at the end of
// the window's first show event. Showing it again after a hide says nothing more. Header
// only, so every view library can use it without linking the platform library.

#include <QDialog>

#include <functional>
#include <utility>

class FirstShowDialog : public QDialog {
public:
    // appeared runs at the end of the first show event.
    explicit FirstShowDialog(std::function<void()> appeared, QWidget* parent = nullptr)
        : QDialog(parent),
          appeared_(std::move(appeared))
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        if (!appeared_) return;
        // Taken first, so that a show from inside the call does not repeat it.
        auto once = std::exchange(appeared_, nullptr);
        once();
    }

private:
    std::function<void()> appeared_;
};
