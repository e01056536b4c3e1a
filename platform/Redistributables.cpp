/*
 * Tells whether a DLL name belongs to a package that is installed separately from Windows, and
 * answers with a text naming the evidence. Two constant tables hold the knowledge: exact names,
 * and numbered families written as prefix, number range and suffix. RedistributableSource lowers
 * the name, goes through the exact names first and the families after them, and returns the source
 * text of the first match. Nothing is read from disk and no state is kept, so the answer depends
 * on the name alone.
 */
#include "platform/Redistributables.h"

#include <cstdio>
#include <string>

#include "platform/PathOps.h"

namespace {

// The source texts are string literals, so a pointer returned to a caller stays valid for the
// whole run and needs no freeing.
constexpr const char* kVisualCpp =
    "Microsoft Learn, \"Redistributing Visual C++ Files\" and the redistributable file lists of Visual Studio "
    ".NET 2002 to 2022 (the CRT, C++ library, ConcRT, OpenMP, C++ AMP, MFC and ATL DLLs)";
constexpr const char* kDirectX =
    "Microsoft, DirectX SDK (June 2010) Redist folder: the D3DX, D3DCompiler, XInput 1.1-1.3, XAudio2 "
    "2.0-2.7, X3DAudio, XACT and XAPOFX DLLs that DirectSetup installs; XInput 1.4, XAudio2 2.8/2.9 and "
    "D3DCompiler_47 ship with Windows 8 and later (Microsoft Learn, \"XInput versions\", \"XAudio2 versions\", "
    "\"Using D3DCompiler\")";
constexpr const char* kWindowsSdk =
    "Microsoft, Windows 8 SDK Redist\\D3D: D3DCompiler_46.dll is shipped by the SDK for applications to "
    "redistribute";
constexpr const char* kThirdParty =
    "zlib (zlib.net, win32/DLL_FAQ.txt): zlib1.dll is the zlib project's own DLL, never part of Windows";

// A family of names: prefix, a number from first to last (with width
// digits, 0: as it comes), suffix.
struct CFamily {
  // Prefix and suffix have to be in lower case, because they are compared with a lowered name.
  const char* prefix;
  int first;
  // Both ends of the range count: 24 to 43 takes d3dx9_24.dll and d3dx9_43.dll.
  int last;
  const char* suffix;
  const char* source;
};

// Names spelled out where a family has gaps or odd forms.
struct CName {
  const char* name;
  const char* source;
};

// Entries must be in lower case to be found. Names without a number between prefix and suffix,
// such as vcomp.dll, can't be a family, and d3dcompiler_46.dll lies outside the 33 to 43 of its
// family.
constexpr CName kNames[] = {
    {"msvcr70.dll", kVisualCpp},        {"msvcp70.dll", kVisualCpp},        {"msvcr71.dll", kVisualCpp},
    {"msvcp71.dll", kVisualCpp},        {"msvcr80.dll", kVisualCpp},        {"msvcp80.dll", kVisualCpp},
    {"msvcm80.dll", kVisualCpp},        {"msvcr90.dll", kVisualCpp},        {"msvcp90.dll", kVisualCpp},
    {"msvcm90.dll", kVisualCpp},        {"msvcr100.dll", kVisualCpp},       {"msvcp100.dll", kVisualCpp},
    {"msvcr110.dll", kVisualCpp},       {"msvcp110.dll", kVisualCpp},       {"msvcr120.dll", kVisualCpp},
    {"msvcp120.dll", kVisualCpp},       {"msvcr120_app.dll", kVisualCpp},   {"msvcp120_app.dll", kVisualCpp},
    {"vcruntime140.dll", kVisualCpp},   {"vcruntime140_1.dll", kVisualCpp}, {"msvcp140.dll", kVisualCpp},
    {"msvcp140_1.dll", kVisualCpp},     {"msvcp140_2.dll", kVisualCpp},     {"msvcp140_atomic_wait.dll", kVisualCpp},
    {"msvcp140_codecvt_ids.dll", kVisualCpp}, {"concrt140.dll", kVisualCpp}, {"vccorlib140.dll", kVisualCpp},
    {"vcamp110.dll", kVisualCpp},       {"vcamp120.dll", kVisualCpp},       {"vcamp140.dll", kVisualCpp},
    {"vcomp.dll", kVisualCpp},          {"vcomp90.dll", kVisualCpp},        {"vcomp100.dll", kVisualCpp},
    {"vcomp110.dll", kVisualCpp},       {"vcomp120.dll", kVisualCpp},       {"vcomp140.dll", kVisualCpp},
    {"atl70.dll", kVisualCpp},          {"atl71.dll", kVisualCpp},          {"atl80.dll", kVisualCpp},
    {"atl90.dll", kVisualCpp},          {"atl100.dll", kVisualCpp},         {"atl110.dll", kVisualCpp},
    {"msvcrtd.dll", kVisualCpp},        {"msvcp60d.dll", kVisualCpp},
    {"d3dx10.dll", kDirectX},           {"d3dcompiler_46.dll", kWindowsSdk}, {"zlib1.dll", kThirdParty},
};

constexpr CFamily kFamilies[] = {
    // MFC: mfcNN.dll, mfcNNu.dll and the managed mfcmNN(u).dll of each version.
    {"mfc", 70, 71, ".dll", kVisualCpp},    {"mfc", 70, 71, "u.dll", kVisualCpp},
    {"mfc", 80, 80, ".dll", kVisualCpp},    {"mfc", 80, 80, "u.dll", kVisualCpp},
    {"mfc", 90, 90, ".dll", kVisualCpp},    {"mfc", 90, 90, "u.dll", kVisualCpp},
    {"mfc", 100, 100, ".dll", kVisualCpp},  {"mfc", 100, 100, "u.dll", kVisualCpp},
    {"mfc", 110, 110, ".dll", kVisualCpp},  {"mfc", 110, 110, "u.dll", kVisualCpp},
    {"mfc", 120, 120, ".dll", kVisualCpp},  {"mfc", 120, 120, "u.dll", kVisualCpp},
    {"mfc", 140, 140, ".dll", kVisualCpp},  {"mfc", 140, 140, "u.dll", kVisualCpp},
    {"mfcm", 80, 80, ".dll", kVisualCpp},   {"mfcm", 80, 80, "u.dll", kVisualCpp},
    {"mfcm", 90, 90, ".dll", kVisualCpp},   {"mfcm", 90, 90, "u.dll", kVisualCpp},
    {"mfcm", 100, 100, ".dll", kVisualCpp}, {"mfcm", 100, 100, "u.dll", kVisualCpp},
    {"mfcm", 110, 110, ".dll", kVisualCpp}, {"mfcm", 110, 110, "u.dll", kVisualCpp},
    {"mfcm", 120, 120, ".dll", kVisualCpp}, {"mfcm", 120, 120, "u.dll", kVisualCpp},
    {"mfcm", 140, 140, ".dll", kVisualCpp}, {"mfcm", 140, 140, "u.dll", kVisualCpp},
    // DirectX SDK redistributables.
    {"d3dx9_", 24, 43, ".dll", kDirectX},
    {"d3dx10_", 33, 43, ".dll", kDirectX},
    {"d3dx11_", 42, 43, ".dll", kDirectX},
    {"d3dcompiler_", 33, 43, ".dll", kDirectX},
    {"d3dcsx_", 42, 43, ".dll", kDirectX},
    {"xinput1_", 1, 3, ".dll", kDirectX},
    {"xaudio2_", 0, 7, ".dll", kDirectX},
    {"x3daudio1_", 0, 7, ".dll", kDirectX},
    {"xactengine2_", 0, 10, ".dll", kDirectX},
    {"xactengine3_", 0, 7, ".dll", kDirectX},
    {"xapofx1_", 0, 5, ".dll", kDirectX},
};

}  // namespace

const char* RedistributableSource(std::string_view name) {
  const std::string lower = ToLowerAscii(name);
  for (const CName& n : kNames) {
    if (lower == n.name) return n.source;
  }
  for (const CFamily& f : kFamilies) {
    const std::string_view prefix(f.prefix);
    const std::string_view suffix(f.suffix);
    // At least one character must be left between prefix and suffix. The size test also keeps the
    // two from overlapping, which would make the length below wrap around.
    if (lower.size() <= prefix.size() + suffix.size() || !lower.starts_with(prefix) || !lower.ends_with(suffix)) {
      continue;
    }
    const std::string digits = lower.substr(prefix.size(), lower.size() - prefix.size() - suffix.size());
    // Three digits at most keep std::stoi within range. A leading zero is refused, so
    // xinput1_03.dll is not taken for xinput1_3.dll, while a lone 0 passes for xaudio2_0.dll.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) continue;
    bool allDigits = true;
    // std::stoi stops at the first character that is no digit, so without this test mfc80u.dll,
    // which leaves "80u" under the plain .dll suffix, would match there as 80.
    for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
    if (!allDigits) continue;
    const int n = std::stoi(digits);
    if (n >= f.first && n <= f.last) return f.source;
  }
  return nullptr;
}
