/* Every public header of the arm math. */
#ifndef KA_MATH_H
#define KA_MATH_H

#include "kavo_mathfuncs.h"
#include "kavo_matrix.h"
#include "kavo_svd.h"

#endif
