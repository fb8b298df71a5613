// Declared instances from VINTF manifest XML.
//
// Both forms of an AIDL HAL entry are read:
//   <hal format="aidl"><name>pkg</name><fqname>IFoo/inst</fqname></hal>
//   <hal format="aidl"><name>pkg</name><interface><name>IFoo</name><instance>inst</instance>
//   </interface></hal>
// each declaring "pkg.IFoo/inst". HALs of other formats are ignored.
#pragma once

#include <set>
#include <string>

namespace qelvo::sm {

// Adds the instances declared by `path` (a manifest file, or a folder whose *.xml files are
// fragments) to *declared. False, with a message in *error ("FILE: WHY", naming the file once),
// when a file cannot be read or parsed. A file must be a regular one of at most 1 MiB; anything
// else (a fifo, a device) is refused without being read, so this never blocks.
bool load_vintf(const std::string& path, std::set<std::string>* declared, std::string* error);

}  // namespace qelvo::sm
