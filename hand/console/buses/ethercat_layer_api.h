/* The EtherCAT master layer as this console relies on it: the functions it calls by name, their
 * arguments and results, and the slave record. Our own declarations and record layouts, shared
 * with the simulated segment library that answers them here; any master that exports these
 * functions with these semantics can take its place.
 *
 * Every function may be called from two threads at once (the console's main thread and its
 * cyclic thread); the layer serialises them internally. The slave table is read through copies
 * (ec_slaveinfo), never shared. */
#ifndef JX_CONSOLE_ETHERCAT_LAYER_API_H
#define JX_CONSOLE_ETHERCAT_LAYER_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface revision this console speaks; a library that answers another one is not used. */
#define JX_EC_LAYER_REVISION 1

#define JX_EC_MAXSLAVE 200
#define JX_EC_IOMAP_SIZE 4096

#define JX_EC_STATE_NONE 0x00u
#define JX_EC_STATE_INIT 0x01u
#define JX_EC_STATE_PRE_OP 0x02u
#define JX_EC_STATE_BOOT 0x03u
#define JX_EC_STATE_SAFE_OP 0x04u
#define JX_EC_STATE_OPERATIONAL 0x08u
#define JX_EC_STATE_ERROR 0x10u /* added to a state: the slave reports an error */

typedef struct JxEcSyncManager {
  uint16_t start_address;
  uint16_t length;
  uint32_t flags;
} JxEcSyncManager;

typedef struct JxEcFmmu {
  uint32_t logical_start;
  uint16_t logical_length;
  uint8_t type;
  uint8_t active;
} JxEcFmmu;

/* One slave as last seen. Entry 0 stands for all slaves: its state is the lowest of them and its
 * areas are the start of the process image. The state of every slave is refreshed by
 * ec_readstate and by every process-data exchange (the layer reads the slaves' status registers
 * in the same frame). */
typedef struct JxEcSlave {
  uint16_t state;
  uint16_t al_status_code;
  char name[41];
  uint32_t vendor_id;
  uint32_t product_code;
  uint32_t revision;
  uint16_t output_bits;
  uint32_t output_bytes;
  uint8_t* outputs; /* inside the caller's process image; null without outputs */
  uint16_t input_bits;
  uint32_t input_bytes;
  uint8_t* inputs;
  JxEcSyncManager sm[8];
  uint8_t sm_type[8];
  JxEcFmmu fmmu[4];
} JxEcSlave;

/* JX_EC_LAYER_REVISION of the library. */
typedef int JxEcLayerRevisionFn(void);
/* Opens the adapter (any name the layer accepts; empty: its own choice); > 0 opened. */
typedef int JxEcInitFn(const char* ifname);
/* Finds and configures the slaves and lays their areas into `iomap` (JX_EC_IOMAP_SIZE bytes,
 * the caller's until ec_close); the working counter, > 0 when slaves were found. A segment
 * whose areas would not fit the image is refused. */
typedef int JxEcConfigFn(uint8_t use_table, void* iomap);
typedef int JxEcSlaveCountFn(void);
/* Copies entry `slave` (0 to the slave count) of the slave table; 0 for another entry. */
typedef int JxEcSlaveInfoFn(uint16_t slave, JxEcSlave* out);
/* Group 0's expected output and input working counters. */
typedef void JxEcGroupWkcFn(uint16_t* outputs_wkc, uint16_t* inputs_wkc);
typedef int JxEcConfigDcFn(void);
/* 1 while the layer's error list holds texts. */
typedef int JxEcIsErrorFn(void);
/* Takes the oldest text of the error list into `text` (`capacity` bytes, terminated). */
typedef void JxEcElist2StringFn(char* text, int capacity);
/* Single-subindex transfers (complete access 0). Read: `*size` goes in as the capacity and comes
 * back as the bytes copied, an object larger than the capacity copied up to it. > 0 done. */
typedef int JxEcSdoReadFn(uint16_t slave, uint16_t index, uint8_t subindex, uint8_t complete,
                          int* size, void* data, int timeout_us);
typedef int JxEcSdoWriteFn(uint16_t slave, uint16_t index, uint8_t subindex, uint8_t complete,
                           int size, const void* data, int timeout_us);
/* Waits up to `timeout_us` for `slave` (0: all) to reach `state`; the state read then. */
typedef uint16_t JxEcStateCheckFn(uint16_t slave, uint16_t state, int timeout_us);
/* Refreshes the state and AL status code of every slave; the lowest state. */
typedef int JxEcReadStateFn(void);
/* Asks `slave` (0: all) for `state`. > 0 when the request went out. */
typedef int JxEcWriteStateFn(uint16_t slave, uint16_t state);
/* Sends the outputs of the image; receives the inputs into it, waiting up to `timeout_us` for
 * the frame sent last: its working counter, or <= 0 when no frame came back (also when nothing
 * was sent since the last receive). */
typedef int JxEcSendProcessDataFn(void);
typedef int JxEcReceiveProcessDataFn(int timeout_us);
typedef void JxEcAlStatusCode2StringFn(uint16_t code, char* text, int capacity);
/* Closes the adapter; the image is not touched afterwards. */
typedef void JxEcCloseFn(void);

#ifdef __cplusplus
}
#endif

#endif /* JX_CONSOLE_ETHERCAT_LAYER_API_H */
