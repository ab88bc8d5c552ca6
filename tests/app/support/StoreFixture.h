#pragma once
// A settings store over its own record, screen recorder and the capture
// component the test chooses (the fake one, or the real component), with the
// folders of one temporary state directory.

#include "app/SettingsStore.h"
#include "app/TraviskWrapper.h"
#include "settings/AppPaths.h"
#include "tests/support/TempDir.h"

#include <QSize>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quorvid::test {

template <class Component> struct StoreOver {
    explicit StoreOver(const TempDir& dir) : travisk(nullptr), root(dir.path().string() + "/Videos/Quorvid/")
    {
        settings::StateFolder = dir.path().string() + "/state/";
        settings::ResourceFolder = dir.path().string() + "/share/";
        settings::LanguageFolder = settings::ResourceFolder + "Lang/";
        settings::LanguageFileName = "english.ini";
        std::filesystem::create_directories(settings::StateFolder);
        vars = std::make_unique<settings::TGlobalVars>();
        store = std::make_unique<app::SettingsStore>(
            app::SettingsTargets{*vars, component, travisk, hotKeys, QSize(1280, 720), "/skin/", {}, {}},
            settings::StateFolder + "Capture.ini");
        store->SetRootForTesting(root);
        store->InitGlobalDefaults();
    }

    std::string file() const { return store->File(); }

    // Every key's value as the targets hold it; keyed by the key alone, or by
    // "section/key" where two sections share a key name.
    std::map<std::string, app::IniValue> snapshot(bool withSection = false) const
    {
        std::map<std::string, app::IniValue> values;
        for (const app::SettingKey& key : app::CaptureIniKeys())
            if (key.get)
                if (auto v = key.get(store->Targets()))
                    values[withSection ? std::string(key.section) + "/" + std::string(key.key)
                                       : std::string(key.key)] = *v;
        return values;
    }

    app::IniValue value(std::string_view name) const
    {
        for (const app::SettingKey& key : app::CaptureIniKeys())
            if (key.key == name && key.get)
                if (auto v = key.get(store->Targets()))
                    return *v;
        return app::IniValue{std::string("<none>")};
    }

    int findingsFor(std::string_view key) const
    {
        int n = 0;
        for (const auto& f : store->Findings())
            n += f.key == key;
        return n;
    }

    // All findings as "[section] key: reason" lines, empty when there are none.
    std::string findings() const
    {
        std::string text;
        for (const auto& f : store->Findings())
            text += "[" + f.section + "] " + f.key + ": " + f.reason + "\n";
        return text;
    }

    Component component;
    app::TTravisk travisk;
    app::HotKeyTexts hotKeys;
    std::string root;
    std::unique_ptr<settings::TGlobalVars> vars;
    std::unique_ptr<app::SettingsStore> store;
};

} // namespace quorvid::test
