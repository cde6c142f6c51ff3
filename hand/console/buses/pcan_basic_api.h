/* The PCAN-Basic adapter interface as this console relies on it: the functions it calls by
 * name, their arguments and results, and the frame record. Our own declarations; the record
 * layout is ours, shared with the stand-in library that the tests load in its place. */
#ifndef JX_CONSOLE_PCAN_BASIC_API_H
#define JX_CONSOLE_PCAN_BASIC_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t JxPcanStatus; /* 0: no error */
typedef uint16_t JxPcanChannel;

#define JX_PCAN_OK 0u
#define JX_PCAN_USB_CHANNEL_1 0x51u
#define JX_PCAN_BAUD_1M 0x0014u
#define JX_PCAN_MESSAGE_STANDARD 0x00u

typedef struct JxPcanMsg {
  uint32_t id;
  uint8_t msg_type; /* 0: standard data frame */
  uint8_t len;
  uint8_t data[8];
} JxPcanMsg;

typedef struct JxPcanTimestamp {
  uint64_t micros;
} JxPcanTimestamp;

typedef JxPcanStatus JxPcanInitializeFn(JxPcanChannel channel, uint16_t bitrate_code,
                                        uint8_t hw_type, uint32_t io_port, uint16_t interrupt);
typedef JxPcanStatus JxPcanResetFn(JxPcanChannel channel);
typedef JxPcanStatus JxPcanReadFn(JxPcanChannel channel, JxPcanMsg* msg, JxPcanTimestamp* ts);
typedef JxPcanStatus JxPcanWriteFn(JxPcanChannel channel, JxPcanMsg* msg);
typedef JxPcanStatus JxPcanUninitializeFn(JxPcanChannel channel);

#ifdef __cplusplus
}
#endif

#endif /* JX_CONSOLE_PCAN_BASIC_API_H */
