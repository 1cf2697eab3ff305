#pragma once

// A widget inside a page that has a say in system back (Esc, Alt+Left, the mouse back button). The
// navigator asks every interceptor in the top page, the page itself first, before it pops the page.

namespace tavik::ui {

class BackInterceptor {
public:
    virtual ~BackInterceptor() = default;
    // True lets the page go. A refusal may act instead (leave a sub-view, ignore while busy).
    virtual bool allowBack() = 0;
};

}  // namespace tavik::ui
