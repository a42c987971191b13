// The Windows layer's own desktop: a question another thread waits on is withdrawn unanswered, so a
// closing window never waits for ever on a worker that waits for a person.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/desktop.h"

namespace {

TEST(WindowsDesktopTest, AQuestionOfAnotherThreadIsWithdrawnUnanswered)
{
    for (const bool bOwned : {false, true}) {
        std::atomic<int> nAnswer{-1};
        std::thread asker([&] {
            CDesktop& desktop = AfxGetDesktop();
            nAnswer = bOwned ? desktop.MessageBox("Stop?", "win32_layer_tests", MB_YESNO)
                             : desktop.MessageBoxWithoutOwner("Update?", "win32_layer_tests", MB_YESNO);
        });
        AfxWaitWithdrawingQuestions([&] { return nAnswer.load() != -1; });
        asker.join();
        EXPECT_EQ(nAnswer.load(), 0) << bOwned;
    }
}

}  // namespace
