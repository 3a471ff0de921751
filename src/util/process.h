#pragma once

// Process-wide protections of the program, set once at start by main.
namespace drova::util {

// ProtectProcess turns core dumps off (a dump would hold the credential in
// memory and land in the working directory), and ignores SIGXFSZ, so that a
// write past the file-size limit fails with an error the writer handles (and
// cleans up after) instead of killing the process mid-write.
void ProtectProcess();

}  // namespace drova::util
