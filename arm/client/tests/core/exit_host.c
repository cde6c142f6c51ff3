/* A C host that ends without tidying up, run as a child process by exit_test.cpp.
 *
 *   exit_host MODE PORT WAIT HOW STATUS
 *
 * MODE: ka_init thread mode. PORT: the simulated controller's port, 0 for no arm. WAIT: 1
 * leaves a blocking move waiting in a second thread. HOW: how the host ends:
 *   return    return STATUS from main
 *   exit      exit(STATUS)
 *   destroy   ka_destory from an atexit handler that runs after the library's own, twice
 *   callback  exit(STATUS) from the event callback, on the library's receive thread
 * Before ending, the host reads one line of standard input (the test's go-ahead) and prints
 * a line to stdout without flushing it. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "armclient.h"

static ka_robot_handle_t* g_arm;
static int g_mode;
static int g_status;

static void* mover(void* arg) {
  (void)arg;
  const float q[6] = {10, -20, 30, 0, 45, 90};
  /* The controller never completes this move: the host ends while it waits. */
  ka_movej(g_arm, q, 20, 0, 0, g_mode == KA_SINGLE_THREAD_MODE ? 30 : 1);
  return NULL;
}

static void destroy_twice(void) {
  if (ka_destory() != 0 || ka_destory() != 0) _exit(90);
}

static void on_event(ka_event_data_t e) {
  if (e.event_type != 2) return;
  printf("host ends in the event callback with %d\n", g_status);
  exit(g_status);
}

int main(int argc, char** argv) {
  if (argc != 6) return 100;
  g_mode = atoi(argv[1]);
  const int port = atoi(argv[2]);
  const int wait = atoi(argv[3]);
  const char* how = argv[4];
  g_status = atoi(argv[5]);
  ka_set_log_callback(NULL, KA_LOG_ERROR + 1); /* the test reads stdout only */
  if (strcmp(how, "destroy") == 0) atexit(destroy_twice);
  if (ka_init(g_mode) != 0) return 101;
  ka_get_arm_event_call_back(on_event);
  if (port > 0) {
    g_arm = ka_create_robot_arm("127.0.0.1", port);
    if (!g_arm || g_arm->id != 1) return 102;
  }
  pthread_t t;
  if (wait && (pthread_create(&t, NULL, mover, NULL) != 0 || pthread_detach(t) != 0)) return 103;
  char go[16];
  if (!fgets(go, sizeof go, stdin)) return 104;
  if (strcmp(how, "callback") == 0) {
    /* The test makes the controller push an event now; the callback ends the process. */
    for (int i = 0; i < 500; ++i) usleep(10000);
    return 105;
  }
  printf("host ends with %d\n", g_status); /* stdout is a pipe: fully buffered, not flushed */
  if (strcmp(how, "exit") == 0) exit(g_status);
  return g_status;
}
