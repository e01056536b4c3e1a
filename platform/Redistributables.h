#pragma once
// DLLs that programs use and Windows itself does not ship: the Visual C++
// runtimes and MFC of each version, the DirectX extras of the DirectX SDK's
// redistributable, and third-party names the compatibility layer has
// stand-ins for (zlib1.dll). A copy of one in a prefix's system folder is
// the layer's, or an installer's: on Windows the program finds it only when
// it is shipped beside the program or its redistributable was installed.

#include <string_view>

// Where the fact that a name is not part of Windows comes from; null when
// the name is not one of them. Names compare without regard to case.
const char* RedistributableSource(std::string_view name);
inline bool IsRedistributable(std::string_view name) { return RedistributableSource(name) != nullptr; }
