/*
 * Holds the process-wide service set, created on first use with null pointers.
 */
#include "core/Services.h"

CServices& Services() {
  static CServices services;
  return services;
}
