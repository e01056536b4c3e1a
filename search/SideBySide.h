#pragma once
// Side-by-side assemblies: the activation context a module's manifest makes
// (a program's resource id 1 or PROGRAM.manifest beside it, a DLL's own
// resource id 2), with each dependent assembly found as the loader finds it
// and the DLL names its files redirect.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AssemblyManifest.h"
#include "platform/ModuleLocator.h"

struct CSxsAssembly {
  CAssemblyIdentity identity;  // the assembly's own, from its manifest (its folder's name where it has none)
  std::string manifest;        // the file its manifest was read from
  std::string dir;             // the folder its files are in
  std::vector<std::string> files;
  bool privateAssembly = false;  // found in the module's own folder, not in winsxs
};

struct CActivationContext {
  std::string manifest;  // where the module's manifest was read from ("" for none); "PATH#1" for a resource
  std::vector<CSxsAssembly> assemblies;
  std::vector<CAssemblyIdentity> notFound;  // win32 dependencies found nowhere
  std::optional<std::string> badManifest;  // why the module's manifest (or an assembly's) does not parse
  bool Empty() const { return manifest.empty(); }
  // The file name redirects to and the assembly that holds it; nullptr when
  // none of the assemblies has a file of that name (letter case aside).
  const CSxsAssembly* Redirect(std::string_view name, std::string* path) const;
};

// Where the winsxs folder of a machine's prefix is: beside its windows
// folder's system folders; "" when the locator's search has none.
std::string WinSxsDir(const CModuleLocator& locator, EImageMachine machine);

// Reads the manifest of the module at path (program: the process's own, id
// 1, else PATH.manifest; a DLL: its id 2) and finds each assembly it depends
// on: first in winsxs (an identity with a public key token and an
// architecture), the highest version of the same major and minor at least
// the one asked for (an exact match first), then the module's folder's
// private assemblies (NAME.dll with a manifest resource id 1, NAME.manifest,
// NAME/NAME.dll, NAME/NAME.manifest) of the same version.
CActivationContext BuildActivationContext(const std::string& path, bool program, const std::string& winsxs,
                                          EImageMachine machine);

// The manifest resource read already, by a caller that has the image open.
struct CEmbeddedManifest {
  std::optional<std::string> text;  // nullopt: the image has no resource of the id
  bool tooLong = false;
};
// The same with the module's own resource given (the id its role asks for).
CActivationContext BuildActivationContext(const std::string& path, bool program, const std::string& winsxs,
                                          EImageMachine machine, const CEmbeddedManifest& embedded);

// Whether the image at path is a DLL (IMAGE_FILE_DLL), whose own manifest
// is its id 2.
bool ImageIsDll(const std::string& path);

// The identity as the folder names of winsxs write it:
// "amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.0.2600.2982_none".
std::string AssemblyKey(const CAssemblyIdentity& identity);
