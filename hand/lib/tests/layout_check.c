/* The public header compiled as C11 on every target: its layout assertions run here, and the
 * alignments that hosts rely on are pinned beside them. */
#include "JxhandLib.h"

_Static_assert(_Alignof(CanMsg) == 4, "CanMsg is 4-aligned");
_Static_assert(_Alignof(ServoInfo) == 1 && _Alignof(ServoStatusSlot) == 1,
               "status records are byte arrays");
_Static_assert(_Alignof(JxCanServoBus) == sizeof(void*), "bus object is pointer-aligned");
_Static_assert(sizeof(((JxCanServoBus*)0)->tick_period) == 2, "tick period is 16 bits");

/* One symbol so the object is not empty. */
int jxhand_layout_checked_c(void) {
  return (int)sizeof(ListenItem);
}
