/* Every public header of the arm motion planning. */
#ifndef KA_PLANNING_H
#define KA_PLANNING_H

#include "ka_bezier.h"
#include "ka_blend.h"
#include "ka_jog.h"
#include "ka_nurbs.h"
#include "ka_plan.h"
#include "ka_pose_ops.h"
#include "ka_profile.h"
#include "ka_quaternion.h"
#include "ka_queue.h"
#include "ka_trajectory.h"

#endif
