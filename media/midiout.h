// MIDI output ports: where the sequencer sends its messages. Port 0 of the player's list is
// the MIDI mapper, which plays on the built-in synthesiser; the devices follow it. Tests
// send to a recording port that keeps every message with the clock's time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kest {

class TClock;

class TMidiOut {
 public:
  virtual ~TMidiOut() = default;
  // False when the port cannot be opened (it stays closed).
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // A channel message of its 1 to 3 bytes, or a system-exclusive message with its F0 ...
  // F7 framing. The bytes are copied before the call returns. Ignored while closed.
  virtual void Send(const uint8_t* data, size_t size) = 0;
  // Every note of every channel off at once (the port's own reset).
  virtual void Reset() = 0;
};

// The MIDI output devices of the machine, in device order. Device -1 is the mapper.
class TMidiDevices {
 public:
  virtual ~TMidiDevices() = default;
  virtual int Count() const = 0;
  virtual std::string Name(int device) const = 0;
  // The port of a device (-1: the mapper), or nullptr. Owned by the list.
  virtual TMidiOut* Port(int device) = 0;
};

// Keeps what it is sent, each message with the clock's time then.
class TRecordingMidiOut : public TMidiOut {
 public:
  struct TMessage {
    uint32_t ms = 0;
    std::vector<uint8_t> bytes;  // a reset is recorded as no bytes
  };
  explicit TRecordingMidiOut(TClock& clock, bool opens = true) : clock_(clock), opens_(opens) {}
  bool Open() override { return open_ = opens_; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  void Send(const uint8_t* data, size_t size) override;
  void Reset() override;
  std::vector<TMessage> Take();  // what was sent since the last Take

 private:
  TClock& clock_;
  bool opens_;
  bool open_ = false;
  std::mutex lock_;
  std::vector<TMessage> got_;
};

// A list of one device whose port is given.
class TSingleMidiDevice : public TMidiDevices {
 public:
  TSingleMidiDevice(std::string name, TMidiOut* port) : name_(std::move(name)), port_(port) {}
  int Count() const override { return 1; }
  std::string Name(int device) const override { return device == 0 ? name_ : std::string(); }
  TMidiOut* Port(int device) override { return device == -1 || device == 0 ? port_ : nullptr; }

 private:
  std::string name_;
  TMidiOut* port_;
};

}  // namespace kest
