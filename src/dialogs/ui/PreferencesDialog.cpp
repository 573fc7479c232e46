#include "dialogs/ui/PreferencesDialog.h"

#include "dialogs/PreferencesViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PreferencesDialog::PreferencesDialog(PreferencesViewController& logic, QWidget* parent)
    : FirstShowDialog([&logic] { logic.viewDidAppear(); }, parent),
      logic_(logic)
{
    setWindowTitle("Audio Devices");
    setModal(true);

    inputDevices_ = new QComboBox(this);
    outputDevices_ = new QComboBox(this);
    confirm_ = new QPushButton("Confirm", this);
    previous_ = new QPushButton("Previous", this);
    cancel_ = new QPushButton("Cancel", this);
    launch_ = new QCheckBox("Launch previous show automatically", this);
    launchTime_ = new QLineEdit(this);
    launchTime_->setMaximumWidth(60);
    status_ = new QLabel(this);
    previous_->setEnabled(false);
    confirm_->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow("Input device", inputDevices_);
    form->addRow("Output device", outputDevices_);
    auto* launchRow = new QHBoxLayout;
    launchRow->addWidget(launch_);
    launchRow->addWidget(launchTime_);
    launchRow->addWidget(new QLabel("seconds", this));
    launchRow->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(previous_);
    buttons->addWidget(confirm_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(launchRow);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(inputDevices_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!refreshing_) logic_.selectInput(i);
    });
    connect(outputDevices_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!refreshing_) logic_.selectOutput(i);
    });
    connect(confirm_, &QPushButton::clicked, this, [this] { logic_.confirmClicked(); });
    connect(previous_, &QPushButton::clicked, this, [this] { logic_.previousClicked(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { logic_.cancelClicked(); });
    connect(launch_, &QCheckBox::clicked, this, [this](bool on) {
        if (!refreshing_) logic_.launchChanged(on ? 1 : 0);
    });
    connect(launchTime_, &QLineEdit::editingFinished, this, [this] { secondsEntered(); });
    // Return in the seconds field ends the entry there: a line edit passes the key on to
    // the dialog, whose default button would otherwise confirm the devices with it.
    launchTime_->installEventFilter(this);

    logic_.onChanged = [this] { refresh(); };
    logic_.onClosed = [this] { accept(); };
    refresh();
}

void PreferencesDialog::secondsEntered()
{
    if (refreshing_) return;
    logic_.setLaunchTimeText(launchTime_->text().toStdString());
    // The entry is over: the field shows again what the dialog makes of it.
    launchTime_->setModified(false);
    logic_.secondsChanged();
}

bool PreferencesDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == launchTime_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            secondsEntered();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void PreferencesDialog::reject()
{
    // Escape and the window's close button act as Cancel, which closes the window through
    // the logic; closing it here as well would report the end of the dialog twice.
    if (!logic_.isClosed()) {
        logic_.cancelClicked();
        return;
    }
    QDialog::reject();
}

void PreferencesDialog::refresh()
{
    // Called at every countdown tick too: only what changed is touched, so an open device
    // list stays open and what the operator is typing in the seconds field stays there.
    refreshing_ = true;
    auto fill = [](QComboBox* box, const std::vector<std::string>& items, int selected) {
        bool same = box->count() == static_cast<int>(items.size());
        for (int i = 0; same && i < box->count(); ++i)
            same = box->itemText(i).toStdString() == items[static_cast<std::size_t>(i)];
        if (!same) {
            box->clear();
            for (const auto& item : items) box->addItem(QString::fromStdString(item));
        }
        if (selected >= 0 && box->currentIndex() != selected) box->setCurrentIndex(selected);
    };
    fill(inputDevices_, logic_.inputItems(), logic_.selectedInput());
    fill(outputDevices_, logic_.outputItems(), logic_.selectedOutput());
    previous_->setEnabled(logic_.previousEnabled());
    status_->setText(QString::fromStdString(logic_.statusText()));
    launch_->setChecked(logic_.launchState() == 1);
    if (!launchTime_->isModified()) launchTime_->setText(QString::fromStdString(logic_.launchTimeText()));
    refreshing_ = false;
}
