// SPDX-License-Identifier: MIT
// lampwright-mqtt against a real mosquitto broker and the emulator at its default timing.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e.h"

using Json = nlohmann::json;

namespace {

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  close(fd);
  return port;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& errFile) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv = argumentVector(program, args);
    FILE* err = std::fopen(errFile.c_str(), "w");
    if (err != nullptr) dup2(fileno(err), STDERR_FILENO);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// A test's own broker, a subscriber on it, the emulator and the bridge.
struct BridgeRig {
  TempDir dir;
  int port = freePort();
  pid_t broker = -1, bridge = -1;
  Emulator emulator;
  mosquitto* client = nullptr;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> messages;

  void startBroker() {
    std::ofstream(dir.path / "mosquitto.conf")
        << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
    broker = spawn(MOSQUITTO_BROKER, {"-c", (dir.path / "mosquitto.conf").string()},
                   (dir.path / "broker.log").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  void stopBroker() {
    kill(broker, SIGTERM);
    waitpid(broker, nullptr, 0);
    broker = -1;
  }
  bool start(const std::string& modules) {
    startBroker();
    if (!startEmulator(emulator, {})) return false;
    std::ofstream(dir.path / "mqtt.toml")
        << "device = \"" << emulator.device << "\"\n[mqtt]\nhost = \"127.0.0.1\"\nport = " << port
        << "\nid = \"cottage\"\n"
        << modules;
    mosquitto_lib_init();
    client = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* rig = static_cast<BridgeRig*>(self);
      std::lock_guard lock(rig->mutex);
      rig->messages.emplace_back(m->topic,
                                 std::string(static_cast<const char*>(m->payload), m->payloadlen));
    });
    mosquitto_connect_callback_set(client, [](mosquitto* c, void*, int) {
      mosquitto_subscribe(c, nullptr, "lampwright/#", 1);
      mosquitto_subscribe(c, nullptr, "homeassistant/#", 1);
    });
    mosquitto_reconnect_delay_set(client, 1, 1, false);
    if (mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    mosquitto_loop_start(client);
    bridge = spawn(LAMPWRIGHT_MQTT_BINARY, {"--config", (dir.path / "mqtt.toml").string()},
                   (dir.path / "bridge.err").string());
    return waitFor("lampwright/cottage/interface", "{\"available\":true", 10);
  }
  ~BridgeRig() {
    if (bridge > 0) {
      kill(bridge, SIGKILL);
      waitpid(bridge, nullptr, 0);
    }
    if (client != nullptr) {
      mosquitto_disconnect(client);
      mosquitto_loop_stop(client, false);
      mosquitto_destroy(client);
    }
    if (broker > 0) stopBroker();
  }
  void publish(const std::string& topic, const std::string& payload) {
    mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, false);
  }
  std::vector<std::string> on(const std::string& topic) {
    std::lock_guard lock(mutex);
    std::vector<std::string> found;
    for (const auto& [t, p] : messages)
      if (t == topic) found.push_back(p);
    return found;
  }
  // Waits until a message on `topic` begins with `start`, `count` times in all.
  bool waitFor(const std::string& topic, const std::string& start, double seconds,
               size_t count = 1) {
    double until = secondsNow() + seconds;
    while (secondsNow() < until) {
      size_t seen = 0;
      for (const std::string& p : on(topic)) seen += p.rfind(start, 0) == 0;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    for (const Request& request : requests(readRecord(emulator)))
      if (request.code == 0x01) out.push_back(hexText(request.frame));
    return out;
  }
};

const std::string kModules =
    "[[module]]\naddress = \"A3\"\nname = \"Porch light\"\nkind = \"dimmer\"\n"
    "[[module]]\naddress = \"A5\"\nkind = \"lamp\"\n"
    "[[module]]\naddress = \"B2\"\nkind = \"appliance\"\n";

}  // namespace

TEST(MqttEndToEnd, CommandsThroughJsonAndPlainTextGiveExactlyTheirFrames) {
  BridgeRig rig;
  ASSERT_TRUE(rig.start(kModules));
  rig.publish("lampwright/cottage/A/3/set", R"({"state":"ON","brightness":8})");
  ASSERT_TRUE(rig.waitFor("lampwright/cottage/result", "{", 10));
  EXPECT_EQ(Json::parse(rig.on("lampwright/cottage/A/3/state").back()),
            Json::parse(R"({"state":"ON","brightness":8,"color_mode":"brightness"})"));
  rig.publish("lampwright/cottage/B/2/set", "ON");
  ASSERT_TRUE(rig.waitFor("lampwright/cottage/result", "{", 10, 2));
  EXPECT_EQ(rig.on("lampwright/cottage/B/2/state").back(), "ON");
  rig.publish("lampwright/cottage/command", "A 5 OFF");
  rig.publish("lampwright/cottage/command", "A 3 FLY");
  ASSERT_TRUE(rig.waitFor("lampwright/cottage/result", "{", 10, 4));
  std::vector<std::string> outcomes;
  for (const std::string& p : rig.on("lampwright/cottage/result"))
    outcomes.push_back(Json::parse(p)["outcome"]);
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"acknowledged", "acknowledged", "refused", "acknowledged"}));
  EXPECT_EQ(rig.frames(),
            (std::vector<std::string>{"85 60 00 20 05", "02 E0 00 40 22", "03 60 00 08 6B"}));
}

TEST(MqttEndToEnd, SceneOfEightModulesIsOneExchange) {
  BridgeRig rig;
  std::string modules;
  for (int unit = 1; unit <= 8; ++unit)
    modules += "[[module]]\naddress = \"A" + std::to_string(unit) + "\"\n";
  ASSERT_TRUE(rig.start(modules));
  for (int unit = 1; unit <= 8; ++unit)
    rig.publish("lampwright/cottage/A/" + std::to_string(unit) + "/set", "ON");
  ASSERT_TRUE(rig.waitFor("lampwright/cottage/result", "{", 10, 8));
  EXPECT_EQ(rig.frames(), (std::vector<std::string>{"02 60 00 FF 61"}));
  EXPECT_EQ(rig.on("lampwright/cottage/A/8/state").size(), 1u);
}

TEST(MqttEndToEnd, SigtermLetsTheFrameFinishAndLeavesOfflineRetained) {
  BridgeRig rig;
  ASSERT_TRUE(rig.start(kModules));
  rig.publish("lampwright/cottage/A/3/set", "ON");
  // Once the request code is out, the frame is under way and must go out whole.
  ASSERT_TRUE(waitForBytes(rig.emulator, Direction::FromProgram,
                           kStatusRequestBytes + kLeadInBytes + 2, 10));
  kill(rig.bridge, SIGTERM);
  int status = 0;
  waitpid(rig.bridge, &status, 0);
  rig.bridge = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<Request> sent = requests(readRecord(rig.emulator));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].frame.size(), 5u);  // the whole frame, never half of it
  EXPECT_TRUE(rig.waitFor("lampwright/cottage/status", "offline", 5));
}

TEST(MqttEndToEnd, BrokerRestartedMidRun) {
  BridgeRig rig;
  ASSERT_TRUE(rig.start(kModules));
  rig.stopBroker();
  rig.startBroker();
  // The bridge comes back within its back-off, announces itself again and takes commands.
  ASSERT_TRUE(rig.waitFor("homeassistant/light/cottage/a3/config", "{", 15, 2));
  EXPECT_TRUE(rig.waitFor("lampwright/cottage/status", "online", 1, 2));
  rig.publish("lampwright/cottage/A/5/set", "ON");
  ASSERT_TRUE(rig.waitFor("lampwright/cottage/result", "{", 10));
  EXPECT_EQ(Json::parse(rig.on("lampwright/cottage/result").back())["outcome"], "acknowledged");
}
