#pragma once

// Domain-separation labels of the sealed backup forms. Every file this build writes depends on
// them: never change one. All ASCII; the three differ.
namespace pellix::backup::BackupLabels {

// HKDF info of the legacy (version 1) envelope: 16 bytes.
inline constexpr char legacy[] = "pellix-backup-v1";
// Start of the associated data of the whole-file (version 2) envelope; the decimal "m"
// follows it: 28 bytes.
inline constexpr char wholeFile[] = "pellix-backup-v2-envelope|m=";
// Before the header line in the associated data of every frame (version 3): 17 bytes.
inline constexpr char stream[] = "pellix-backup-v3|";

}  // namespace pellix::backup::BackupLabels
