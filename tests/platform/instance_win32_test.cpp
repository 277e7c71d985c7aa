// The start-up guards: the named mutex and the game's window.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/instance.h"

namespace {

TEST(InstanceWin32Test, SecondGuardOfTheSameNameIsRefusedUntilTheFirstGoes) {
    const std::string name = "Kelvra Updater test " + std::to_string(::GetCurrentProcessId());
    auto first = std::make_unique<platform::SingleInstanceGuard>();
    ASSERT_TRUE(first->Acquire(name));
    platform::SingleInstanceGuard second;
    EXPECT_FALSE(second.Acquire(name));
    platform::SingleInstanceGuard other;
    EXPECT_TRUE(other.Acquire(name + " other"));
    first.reset();
    EXPECT_TRUE(second.Acquire(name));
}

class GameWindow {
  public:
    GameWindow(const wchar_t* className, const wchar_t* title) : m_className(className) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = className;
        ::RegisterClassW(&wc);
        m_hwnd = ::CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                   nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~GameWindow() {
        if (m_hwnd) ::DestroyWindow(m_hwnd);
        ::UnregisterClassW(m_className, ::GetModuleHandleW(nullptr));
    }
    bool Created() const { return m_hwnd != nullptr; }

  private:
    const wchar_t* m_className;
    HWND m_hwnd = nullptr;
};

TEST(InstanceWin32Test, GameCountsAsRunningOnlyWithItsClassAndTitle) {
    ASSERT_FALSE(platform::IsGameRunning());
    {
        GameWindow other(L"GAME", L"Kelvra Launcher");
        ASSERT_TRUE(other.Created());
        EXPECT_FALSE(platform::IsGameRunning());
    }
    {
        GameWindow other(L"NOTGAME", L"Kelvra");
        ASSERT_TRUE(other.Created());
        EXPECT_FALSE(platform::IsGameRunning());
    }
    {
        GameWindow game(L"GAME", L"Kelvra");  // hidden windows count as well
        ASSERT_TRUE(game.Created());
        EXPECT_TRUE(platform::IsGameRunning());
    }
    EXPECT_FALSE(platform::IsGameRunning());
}

}  // namespace
