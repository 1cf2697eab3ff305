#pragma once

namespace tavik {

// The connect form's modes, in the order of its selector.
enum class ConnectionMode { Login, Register, Token };

}  // namespace tavik
