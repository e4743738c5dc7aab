#include "extract/support.h"

namespace srcmesh {

std::string module_name(const std::vector<std::string>& segments, std::string_view path) {
  if (!segments.empty()) return segments.back();
  size_t slash = path.rfind('/');
  std::string_view file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(file_name.substr(0, file_name.find('.')));
}

Symbol module_symbol(Language lang, const std::vector<std::string>& segments,
                     std::string_view path, uint64_t source_len) {
  std::string name = module_name(segments, path);
  std::vector<Descriptor> descriptors;
  if (!segments.empty()) {
    descriptors.reserve(segments.size());
    for (const auto& s : segments) descriptors.push_back(Descriptor::ns(s));
  } else if (!name.empty()) {
    descriptors.push_back(Descriptor::ns(name));
  }
  Symbol sym;
  sym.id = SymbolId::global(std::string(as_str(lang)), std::move(descriptors));
  sym.name = std::move(name);
  sym.kind = SymbolKind::Module;
  sym.visibility = Visibility::Public;
  sym.file = std::string(path);
  sym.line = 1;
  sym.span = ByteSpan{0, source_len};
  return sym;
}

}  // namespace srcmesh
