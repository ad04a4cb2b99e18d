// Small services the subcommands share.
#ifndef QUELLTAP_TOOLS_TOOL_SUPPORT_H_
#define QUELLTAP_TOOLS_TOOL_SUPPORT_H_

#include <cstdint>

namespace quelltap::tool {

// Keeps the library's diagnostic lines out of the command's own output
// (simulated builds; the product DLL always prints them).
void SilenceLibraryLog();
// Closes the file handle Kv_OpenWaveFile left in WaveFileInfo::file (the
// caller owns it).
void CloseReaderFile(uint32_t file);

}  // namespace quelltap::tool

#endif  // QUELLTAP_TOOLS_TOOL_SUPPORT_H_
