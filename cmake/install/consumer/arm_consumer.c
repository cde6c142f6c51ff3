/* A user's program: starts and stops the installed arm client and loads a model into its
 * algorithm library. */
#include <stdio.h>

#include <armclient.h>

int main(void) {
  if (ka_init(0) != 0) {
    fprintf(stderr, "ka_init failed\n");
    return 1;
  }
  const int model_rc = libalgo_set_robot_and_sensor_type(0, 0);
  const int model = libalgo_get_robot_type();
  const int dof = libalgo_get_rbt_dof();
  const int stop_rc = ka_destory();
  printf("armclient %s: model %d (%d) with %d joints, stop %d\n", ka_api_version(), model, model_rc,
         dof, stop_rc);
  return (model_rc == 0 && model == 0 && dof > 0 && stop_rc == 0) ? 0 : 1;
}
