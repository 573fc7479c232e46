#pragma once
// The main window's controller: it owns the current show (chanList, groupList; the engine
// holds the output pair), builds the running set-up when devices are confirmed, pushes the
// channel set-up to the engine, the group buttons, the clients and the receiver registry,
// applies the listening rules to the engine's sets, greets new clients and carries out
// their commands. Plain logic: the window is a MainViewInterface, every subsystem an
// interface, so tests build it with stand-ins.

#include "app/AppPorts.h"
#include "app/ShowModel.h"
#include "base/Scheduler.h"
#include "base/Value.h"
#include "client/ClientManagerDelegate.h"
#include "dialogs/SettingsViewController.h"
#include "engine/EngineStripAccess.h"
#include "engine/KALAudioEngineDelegate.h"
#include "strips/ChannelStripDelegate.h"
#include "strips/GroupButtonDelegate.h"
#include "strips/LVButtonDelegate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Alerter;
class ChannelStripManagerInterface;
class ClientManagerInterface;
class KALAudioEngineInterface;
class MainViewInterface;
class WirelessManagerInterface;

// Where the controller finds its subsystems and services. The three factories run at view
// load in the order strip manager, receiver registry, engine; the client server's runs at
// each device confirmation. Nothing here is owned by the controller.
struct ViewControllerDeps {
    std::function<ChannelStripManagerInterface*()> stripManager;
    std::function<WirelessManagerInterface*()> wirelessManager;
    std::function<KALAudioEngineInterface*()> engine;
    std::function<ClientManagerInterface*()> clientManager;
    MainViewInterface* view = nullptr;
    Scheduler* scheduler = nullptr;
    Alerter* alerter = nullptr;
    ControllerSettings* settings = nullptr;
    DefaultsStore* defaults = nullptr;
    ShowFileStore* files = nullptr;
    std::string version;  // shown as "V<version>"
    double timerPeriod = 1.0;
    // How the receiver names of the channel table's pop-ups are ordered: the window layer
    // hands in the user's locale's case-insensitive collation. None: ASCII case folding.
    std::function<bool(const std::string&, const std::string&)> receiverNameLess;
};

// The copies of the show the channel I/O table edits.
struct ChannelTableCopies {
    std::int32_t channelAmount = 0;
    std::int32_t outputChannelCount = 0;
    std::int32_t previousOutputChannel = 0;
    Value channelList;  // array of mutable entry copies with groupNames, deviceNames, deviceName
    Value groupList;    // array of mutable group entry copies
};

class ViewController : public ChannelStripDelegate,
                       public GroupButtonDelegate,
                       public LVButtonDelegate,
                       public KALAudioEngineDelegate,
                       public ClientManagerDelegate,
                       public SettingsViewControllerDelegate {
public:
    explicit ViewController(ViewControllerDeps deps);
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // --- Life cycle ---------------------------------------------------------------------
    void viewDidLoad();
    void viewDidAppear();
    void viewWillDisappear();
    // The start-up dialog confirmed two devices (and maybe a show file to open).
    void devicesChanged(const std::string& inputUID, const std::string& outputUID,
                        const std::optional<std::string>& defaultFile);
    // The current path of the application delegate: set to an accepted file, cleared
    // otherwise, at each device confirmation.
    void setCurrentPathHandler(std::function<void(const std::optional<std::string>&)> handler);

    void updateStatusMessage();
    void updateWarnings();  // the controller timer's pass
    void showOpenInMenu(bool show);
    void startEngine();
    void stopEngine();
    void updateChannelStrips();

    // --- The show -----------------------------------------------------------------------
    void initEmptyChannelList();
    void initEmptyGroupList();
    // Applies a show read from a file (none: unreadable); false when refused with an alert.
    bool updateWithSettings(const std::optional<Value>& file);
    Value settingsDictionary() const;
    void updateChannelsAndGroups(std::int32_t outputPair);
    void updateChannelsAndGroups();
    void updateChannelNames(const Value& chanList);
    void updateGroupButtons();
    void newDocument();

    const Value& chanList() const { return chanList_; }
    const Value& groupList() const { return groupList_; }
    std::int32_t channels() const { return channels_; }

    // --- Listening rules ----------------------------------------------------------------
    void setActive(bool active, std::int32_t channel) override;
    void longClicked(bool soloed, std::int32_t channel) override;
    void toggleGroup(std::int32_t group) override;
    bool isRfWarningDisabled(std::int32_t channel) override;
    void groupPressed(std::int32_t group, bool state) override;
    void LVButtonClicked(LVButtonInterface* button) override;

    void activateChannels(const std::vector<std::int32_t>& channels);
    void setGroupState(std::int32_t group, bool state);
    void resetClicked();
    void soloClearClicked();
    void channelIOClicked();

    // The channel I/O table: the copies it edits, its confirmed hand-back and its closing.
    ChannelTableCopies channelTableCopies() const;
    // Hands a new table the copies and makes the controller its delegate.
    void prepareChannelIOTable(SettingsViewController& table);
    void channelsChanged(const Value& channelRows, const Value& groupRows, std::int32_t outputChannel) override;
    void ioWindowClosed() override;

    // --- Engine warnings ----------------------------------------------------------------
    void clipWarning(std::int32_t channel) override;
    void symmetryWarning(std::int32_t channel) override;
    void meanWarning(std::int32_t channel) override;
    void hfWarning(std::int32_t channel) override;
    void peakWarning(std::int32_t channel) override;

    // --- Clients ------------------------------------------------------------------------
    void connected(ClientSocket& socket) override;
    void disconnected(const std::optional<std::string>& error, ClientSocket& socket) override;
    void messageReceived(const Value& message, ClientSocket& from) override;
    void parseDictionary(const Value& message, ClientSocket& from);

    // --- Output -------------------------------------------------------------------------
    // Flips the engine's mute and returns the new state.
    bool toggleMute();
    // The title a control wired to `mute:` shows: "Mute" when muted before the change.
    std::string mute();

    KALAudioEngineInterface* audioEngine() const { return engine_; }
    Alerter* alerter() const { return deps_.alerter; }
    ClientManagerInterface* clientManager() const { return clients_; }
    TimerId controllerTimer() const { return timer_; }

private:
    void raiseCounter(EngineStripAccess::WarningCounter which, std::int32_t channel);
    GroupButtonInterface* groupButton(std::int32_t group) const;
    void sendToEveryone(const Value& message);
    void setCurrentPath(const std::optional<std::string>& path);
    std::string clientCountText() const;

    ViewControllerDeps deps_;
    MainViewInterface& view_;
    ChannelStripManagerInterface* strips_ = nullptr;
    WirelessManagerInterface* wireless_ = nullptr;
    KALAudioEngineInterface* engine_ = nullptr;
    ClientManagerInterface* clients_ = nullptr;
    std::int32_t channels_ = 0;
    Value chanList_;   // null until the first show
    Value groupList_;  // null until the first show
    std::vector<GroupButtonInterface*> groupButtons_;
    TimerId timer_ = 0;
    std::function<void(const std::optional<std::string>&)> currentPathHandler_;
};
