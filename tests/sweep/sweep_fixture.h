// A dialog, a scripted desktop and a temporary folder for sweep and log tests on real trees.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "config_text.h"
#include "scripted_desktop.h"
#include "temp_tree.h"
#include "ui/brushwick_dlg.h"

class SweepFixture : public ::testing::Test {
protected:
    TempDir dir;
    ScriptedDesktop desktop;
    std::unique_ptr<CBrushwickDlg> dlg = std::make_unique<CBrushwickDlg>();

    /// Writes the configuration and loads it; the load must succeed.
    void Load(const std::string& config)
    {
        const std::string path = dir / "cfg.txt";
        WriteFile(path, config);
        dlg->m_strConfigFile = path.c_str();
        ASSERT_TRUE(dlg->LoadConfig());
    }
    /// The whole sweep on the test's thread.
    void Sweep() { dlg->RunSweep(); }
    bool Exists(const std::string& name) const
    {
        std::error_code ec;
        return fs::symlink_status(dir / name, ec).type() != fs::file_type::not_found;
    }
    std::string CurrentPath()
    {
        dlg->m_csStatus.Lock();
        std::string path = dlg->m_strCurrentPath.str();
        dlg->m_csStatus.Unlock();
        return path;
    }
    std::string Status()
    {
        dlg->m_csStatus.Lock();
        std::string status = dlg->m_strStatus.str();
        dlg->m_csStatus.Unlock();
        return status;
    }
};
