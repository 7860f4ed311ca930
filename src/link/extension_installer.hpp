// `download_file`: downloads the editor extension package from the download
// server and installs it into the user's CEP extensions folder.
//
// The installed extension is replaced only once the editor is known not to
// run and the new package has unpacked completely: a running editor, a
// damaged package, a package beyond the unpack limits or a failed copy leave
// the installed copy as it was. The package is unpacked into a new folder
// of its own in the user's private temporary folder. The new copy is put
// together beside the installed one and swapped in by renames, so the
// extensions folder never holds a half-copied extension.
//
// Everything an install writes under a name of its own (the package and its
// partial download, the unpack folder, the staging copy) is held by the
// install while it runs (platform/writer_lock.hpp); what a killed install
// left is removed at the next start of the program and by the next install,
// and what a running install writes, here or in another instance, stays.
#pragma once

#include "link/extension_setup.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace vellara::link {

inline constexpr std::string_view installed_reply = "安装成功";
inline constexpr std::string_view close_editor_reply = "请关闭Adobe Photoshop再继续安装插件！";

// The reply is "安装成功", or "请关闭Adobe Photoshop再继续安装插件！" (also printed)
// when the editor runs, or the error text of creating the extensions folder
// or of putting the new copy in place. Errors (rejections): the HTTP
// client's text, "Invalid path", the USERNAME lookup's text, the process
// list's, the system's or the archive reader's (a stalled download is the
// client's time-out).
std::expected<std::string, std::string> download_file(const ExtensionSetup& setup);

// Removes what installs whose run ended left behind: in `temp_dir` the
// package "cep-plugin.zxp", its partial download (".download-<random>.part")
// and the unpack folders ("cep-plugin-<six letters or digits>"); in the
// extensions folder of the user USERNAME names under `users_root` (none when
// it is unset) the staging copies (".cep-plugin.new-<pid>-<number>", also
// with ".old"). What a running install writes stays, and so does anything
// of another name or kind, a link, or another user's.
void remove_install_leftovers(const std::filesystem::path& temp_dir, const std::filesystem::path& users_root);

}  // namespace vellara::link
