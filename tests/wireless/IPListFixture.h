#pragma once
// The receiver IP list dialog's logic over a registry of fake sockets, with its user
// defaults in a temporary folder, scripted file panels and a recording alerter.

#include "WirelessFixture.h"

#include "base/Defaults.h"
#include "support/PanelFakes.h"
#include "wireless/WirelessListViewController.h"

#include <filesystem>
#include <fstream>
#include <ostream>

inline void PrintTo(const WirelessIPEntry& e, std::ostream* os) { *os << "{" << e.ip << ", " << e.type << "}"; }

class IPListFixture : public WirelessTest {
protected:
    using Entries = std::vector<WirelessIPEntry>;

    void SetUp() override
    {
        WirelessTest::SetUp();
        std::string tmpl = "/tmp/lumvara-iplist-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        make();
        useDefaults((dir / "defaults.plist").string());
    }
    void TearDown() override
    {
        controller.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        WirelessTest::TearDown();
    }

    // A new controller over the registry, with its user defaults in the file at `path`.
    void useDefaults(const std::string& path)
    {
        controller.reset();
        defaults = std::make_unique<Defaults>(path);
        controller = std::make_unique<WirelessListViewController>(*registry, *defaults, panels, alerter);
    }

    Entries& live() { return registry->deviceIPs(); }
    std::string write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path p = dir / name;
        std::ofstream(p) << text;
        return p.string();
    }
    // A path whose folder cannot exist: its would-be parent is a regular file (fails even as root).
    std::string unwritablePath(const std::string& name) { return write("blocker", "x") + "/" + name; }
    // "UserIPS" as a fresh store reads it from the defaults file.
    Entries storedUserIPS() const
    {
        Defaults reread(defaults->path());
        return parseWirelessIPList(reread.object("UserIPS"));
    }

    std::filesystem::path dir;
    std::unique_ptr<Defaults> defaults;
    ScriptedPanels panels{&scheduler};
    RecordingAlerter alerter{&scheduler};
    std::unique_ptr<WirelessListViewController> controller;
};
