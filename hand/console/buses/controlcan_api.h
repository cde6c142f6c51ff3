/* The CANalyst-II adapter interface (ControlCAN) as this console relies on it: the functions it
 * calls by name, their arguments and results, and the two records. Our own declarations; the
 * record layouts are ours, shared with the stand-in library that the tests load in its place. */
#ifndef JX_CONSOLE_CONTROLCAN_API_H
#define JX_CONSOLE_CONTROLCAN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JX_VCI_USBCAN2 4u        /* the CANalyst-II device type */
#define JX_VCI_OK 1u             /* most functions: 1 done, anything else failed */
#define JX_VCI_ERROR 0xFFFFFFFFu /* VCI_Receive: the adapter reported an error */

typedef struct JxVciInitConfig {
  uint32_t acc_code;
  uint32_t acc_mask;
  uint32_t reserved;
  uint8_t filter;
  uint8_t timing0;
  uint8_t timing1;
  uint8_t mode; /* 0: normal operation */
} JxVciInitConfig;

typedef struct JxVciCanFrame {
  uint32_t id;
  uint32_t time_stamp;
  uint8_t time_flag;
  uint8_t send_type;     /* 0: normal */
  uint8_t remote_flag;   /* 0: data frame */
  uint8_t extended_flag; /* 0: standard frame */
  uint8_t data_len;
  uint8_t data[8];
  uint8_t reserved[3];
} JxVciCanFrame;

typedef uint32_t JxVciOpenDeviceFn(uint32_t type, uint32_t index, uint32_t reserved);
typedef uint32_t JxVciCloseDeviceFn(uint32_t type, uint32_t index);
typedef uint32_t JxVciInitCanFn(uint32_t type, uint32_t index, uint32_t channel,
                                JxVciInitConfig* config);
typedef uint32_t JxVciStartCanFn(uint32_t type, uint32_t index, uint32_t channel);
typedef uint32_t JxVciTransmitFn(uint32_t type, uint32_t index, uint32_t channel,
                                 JxVciCanFrame* frames, uint32_t count);
typedef uint32_t JxVciReceiveFn(uint32_t type, uint32_t index, uint32_t channel,
                                JxVciCanFrame* frames, uint32_t capacity, int32_t wait_ms);
typedef uint32_t JxVciClearBufferFn(uint32_t type, uint32_t index, uint32_t channel);

#ifdef __cplusplus
}
#endif

#endif /* JX_CONSOLE_CONTROLCAN_API_H */
