#include "manifest/embed.h"

#include <mutex>

#include "manifest/manifest.h"

namespace drova::manifest {

const drova::Result<Manifest>& Embedded() {
  // A function-local static is initialised exactly once, even when several
  // threads ask at the same time; the others wait for the first.
  static const drova::Result<Manifest> kEmbedded = Parse(EmbeddedBytes());
  return kEmbedded;
}

}  // namespace drova::manifest
