/*
 * Defines the exported accessor; its function-local static table lives until the process ends.
 */
#include "running_objects.h"

NvRunningObjects* nv_platform_running_objects() {
  static NvRunningObjects table;
  return &table;
}
