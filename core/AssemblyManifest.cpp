/*
 * Turns the XML text of a manifest into an identity, a dependency list and a file list, and
 * fetches such text from an image's resources. ParseAssemblyManifest drives expat over the whole
 * text in one call; Start and End are called back for the elements and share one CState, whose
 * path tells Start where an element stands. Refuse records a reason and stops the parser, and that
 * reason then takes the place of expat's own error. ReadManifestResource runs separately and
 * leaves a UTF-16 mark in its text, since the parse picks its encoding by that mark.
 */
#include "core/AssemblyManifest.h"

#include <expat.h>

#include <algorithm>
#include <cstring>

#include "core/ImageAddresses.h"
#include "core/ResourceReader.h"

namespace {

constexpr const char* kAssemblyNamespace = "urn:schemas-microsoft-com:asm.v1";

// An element's name without its namespace prefix.
std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  const std::size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Lives on ParseAssemblyManifest's stack and reaches the callbacks as expat's user data; it holds
// the parser so that a callback can stop it.
struct CState {
  XML_Parser parser = nullptr;
  CAssemblyManifest manifest;
  std::vector<std::string> path;  // local names of the open elements
  bool refused = false;
  std::string refusal;
};

// Tests the ancestor up levels above the element just opened. With the path assembly, dependency,
// dependentAssembly, assemblyIdentity, up = 1 reads index 2 and up = 2 reads index 1; a path too
// short gives false.
bool Parent(const CState& s, std::string_view name, std::size_t up = 1) {
  return s.path.size() > up && s.path[s.path.size() - 1 - up] == name;
}

CAssemblyIdentity IdentityOf(const XML_Char** attributes) {
  CAssemblyIdentity id;
  // Expat passes names and values alternately, ended by a null pointer, hence the step of two.
  for (std::size_t i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
    const std::string_view key = LocalName(attributes[i]);
    const char* value = attributes[i + 1];
    if (key == "type") id.type = value;
    else if (key == "name") id.name = value;
    else if (key == "version") id.version = value;
    else if (key == "processorArchitecture") id.architecture = value;
    else if (key == "publicKeyToken") id.publicKeyToken = value;
    else if (key == "language") id.language = value;
  }
  return id;
}

void Refuse(CState& s, std::string why) {
  // The first reason stands; a later callback cannot overwrite it.
  if (s.refused) return;
  s.refused = true;
  s.refusal = std::move(why);
  XML_StopParser(s.parser, XML_FALSE);
}

void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** attributes) {
  CState& s = *static_cast<CState*>(data);
  if (s.path.size() >= kMaxManifestDepth) {
    Refuse(s, "elements nested more than " + std::to_string(kMaxManifestDepth) + " deep");
    return;
  }
  s.path.emplace_back(LocalName(name));
  const std::string& here = s.path.back();
  if (s.path.size() == 1) {
    if (here != "assembly") {
      Refuse(s, "the root element is <" + here + ">, not <assembly>");
      return;
    }
    // The loader takes the root only in the assembly namespace, declared on
    // it for its own prefix ("xmlns" or "xmlns:asmv1").
    const std::string_view full(name);
    // The parser is created without namespace processing, so prefixes stay in names and xmlns
    // declarations arrive as plain attributes. For "asmv1:assembly" the attribute wanted is
    // "xmlns:asmv1"; for "assembly" it is "xmlns".
    const std::size_t colon = full.rfind(':');
    const std::string want = colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(full.substr(0, colon));
    bool inNamespace = false;
    for (std::size_t i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
      if (want == attributes[i]) inNamespace = std::string_view(attributes[i + 1]) == kAssemblyNamespace;
    }
    if (!inNamespace) Refuse(s, std::string("the root <assembly> is not in the namespace ") + kAssemblyNamespace);
    return;
  }
  if (here == "assemblyIdentity") {
    // The first identity directly under the root wins. Dependencies past the limit are dropped
    // without failing the parse.
    if (s.path.size() == 2 && !s.manifest.identity) {
      s.manifest.identity = IdentityOf(attributes);
    } else if (Parent(s, "dependentAssembly") && Parent(s, "dependency", 2) &&
               s.manifest.dependencies.size() < kMaxAssemblyDependencies) {
      s.manifest.dependencies.push_back(IdentityOf(attributes));
    }
  } else if (here == "file" && s.path.size() == 2 && s.manifest.files.size() < kMaxAssemblyFiles) {
    for (std::size_t i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
      if (LocalName(attributes[i]) == "name") s.manifest.files.emplace_back(attributes[i + 1]);
    }
  }
}

void XMLCALL End(void* data, const XML_Char*) {
  CState& s = *static_cast<CState*>(data);
  // Expat may still report the end of an empty element after Start has stopped it.
  if (!s.path.empty()) s.path.pop_back();
}

// Entities could expand without bound; a manifest has no use for them.
void XMLCALL EntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                        const XML_Char*, const XML_Char*) {
  Refuse(*static_cast<CState*>(data), "it declares entities");
}

bool HasUtf16Mark(std::string_view text) {
  // The casts matter where char is signed: 0xFF would compare as -1.
  return text.size() >= 2 && ((static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) ||
                              (static_cast<unsigned char>(text[0]) == 0xFE && static_cast<unsigned char>(text[1]) == 0xFF));
}

}  // namespace

CManifestParse ParseAssemblyManifest(std::string_view text) {
  CManifestParse out;
  // This limit also keeps the size within the int that XML_Parse takes.
  if (text.size() > kMaxAssemblyManifestBytes) {
    out.error = "longer than " + std::to_string(kMaxAssemblyManifestBytes) + " bytes";
    return out;
  }
  // Text with a UTF-16 byte-order mark is read as such; any other as UTF-8,
  // whatever its declaration says (a resource's text may have been decoded
  // from UTF-16 already).
  XML_Parser parser = XML_ParserCreate(HasUtf16Mark(text) ? "UTF-16" : "UTF-8");
  if (parser == nullptr) {
    out.error = "out of memory";
    return out;
  }
  CState state;
  state.parser = parser;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, Start, End);
  XML_SetEntityDeclHandler(parser, EntityDecl);
  const XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  // Tested before status, because a stopped parse also returns an error, with only a general
  // message.
  if (state.refused) {
    out.error = state.refusal;
  } else if (status != XML_STATUS_OK) {
    out.error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                XML_ErrorString(XML_GetErrorCode(parser));
  } else {
    out.ok = true;
    out.manifest = std::move(state.manifest);
  }
  // Freed last, as the error text above still asks the parser for its line and code.
  XML_ParserFree(parser);
  return out;
}

std::optional<std::string> ReadManifestResource(const CImageAddresses& image, std::uint32_t id, bool* tooLong) {
  if (tooLong != nullptr) *tooLong = false;
  const CResourceWalk walk = FindResources(image, kResourceManifest);
  const auto leaf = std::find_if(walk.leaves.begin(), walk.leaves.end(),
                                 [&](const CResourceLeaf& l) { return !l.named && l.id == id; });
  if (leaf == walk.leaves.end()) return std::nullopt;
  if (leaf->size > kMaxAssemblyManifestBytes) {
    if (tooLong != nullptr) *tooLong = true;
    return std::nullopt;
  }
  const CByteView bytes = image.Backed(leaf->rva, leaf->size);
  // Sized by the view, not by leaf->size, so the copy asks for no more than the view holds.
  std::string text(static_cast<std::size_t>(bytes.Size()), '\0');
  if (!text.empty() && !bytes.Copy(0, text.data(), text.size())) return std::nullopt;
  // UTF-16 must lose its padding in pairs: 3E 00 00 00 becomes 3E 00, whereas dropping single NULs
  // would cut the last character in half.
  if (HasUtf16Mark(text)) {
    // Resource compilers pad the text with NULs: whole units of them.
    while (text.size() >= 2 && text[text.size() - 1] == '\0' && text[text.size() - 2] == '\0') text.resize(text.size() - 2);
  } else {
    while (!text.empty() && text.back() == '\0') text.pop_back();
  }
  return text;
}
