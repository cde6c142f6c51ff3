/* A user's program: reads motor 3's status through the installed hand library. Its transmit
 * function plays the motor and answers each status request at once. */
#include <stdio.h>
#include <string.h>

#include <JxhandLib.h>

static JxCanServoBus bus;
static uint16_t tick;
static unsigned requests;

static uint8_t JXHAND_CALL transmit(CanMsg frame) {
  ++requests;
  if (frame.id != 3 || frame.data[0] != 0xA0) return 1;
  CanMsg reply;
  memset(&reply, 0, sizeof reply);
  reply.id = 0x103;
  reply.len = 8;
  reply.data[0] = 0xA0;
  reply.data[2] = 0x34; /* position 0x234 */
  reply.data[3] = 0x02;
  JxCanServoLibRcvMsg(&bus, reply);
  return 0;
}

int main(void) {
  char version[JX_VERSION_TEXT_SIZE + 1] = {0};
  GetJxCanServoLibVersion(version);
  bus.hook_count = 5;
  bus.listen_count = 13;
  if (JxCanServoBusInit(&bus, transmit, &tick, 1000) != 0) {
    fprintf(stderr, "bus init failed\n");
    return 1;
  }
  ServoInfo info;
  memset(&info, 0, sizeof info);
  const uint8_t rc = JxFunc_GetServoInfo(&bus, 3, &info, 200);
  const uint16_t position = JxSlot_Position((const ServoStatusSlot*)info.data);
  JxCanServoBusDeInit(&bus);
  printf("version %s: result %u, position %u, requests %u\n", version, rc, position, requests);
  return (rc == 0 && position == 0x234 && requests == 1) ? 0 : 1;
}
