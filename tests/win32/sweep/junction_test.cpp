// Junctions on a real Windows machine: a folder swapped for a junction after it was listed is not
// entered, and a junction the masks select is deleted as itself. Wine can make no junction, and
// turns a Linux link into its target (so that deleting it deletes the target): under Wine these
// tests make nothing and are skipped; the walk's decision behind them is tested in the layer's tests.
#include "platform/filefind.h"
#include "sweep_fixture.h"
#include "windows_files.h"

namespace {

class WindowsJunctionTest : public SweepFixture {
protected:
    void SetUp() override
    {
        if (RunsUnderWine())
            GTEST_SKIP() << "Wine makes no junctions; run on Windows";
        WriteFile(dir / "outside/victim.tmp", "kept");
    }
    /// Makes a junction named name in folder, pointing at the test's "outside" folder.
    void MakeJunction(const std::string& folder, const std::string& name)
    {
        ASSERT_EQ(RunCommand("mklink /J " + name + " \"" + (dir / "outside") + "\" >nul", folder), 0);
    }
};

TEST_F(WindowsJunctionTest, AFolderSwappedForAJunctionAfterItWasListedIsNotEntered)
{
    WriteFile(dir / "t/sub/inner.tmp");
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile((dir / "t").c_str()));
    while (finder.GetFileName() != "sub")
        ASSERT_TRUE(finder.FindNextFile() || finder.GetFileName() == "sub");
    ASSERT_TRUE(finder.IsDirectory());
    fs::rename(dir.path() / "t" / "sub", dir.path() / "t" / "moved");
    MakeJunction(dir / "t", "sub");
    CFileFind child;
    EXPECT_FALSE(child.FindFile(finder));
    EXPECT_EQ(ReadFile(dir / "outside/victim.tmp"), "kept");
}

TEST_F(WindowsJunctionTest, AJunctionTheMasksSelectIsDeletedAsItselfAndNeverWalked)
{
    WriteFile(dir / "t/a.tmp");
    MakeJunction(dir / "t", "link.tmp");
    MakeJunction(dir / "t", "plain");
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_FALSE(Exists("t/a.tmp"));
    EXPECT_FALSE(Exists("t/link.tmp"));
    EXPECT_TRUE(Exists("t/plain"));
    EXPECT_EQ(ReadFile(dir / "outside/victim.tmp"), "kept");
    EXPECT_EQ(dlg->m_nFileCount, 2);
}

}  // namespace
