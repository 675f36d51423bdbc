// Files that the plug-ins read at a system start, each replaced by a FIFO in
// the host's working directory: the start does not wait for the FIFO's other
// end, the plug-in reports the file as unreadable, and SIGTERM ends the host.
#include "e2e_support.h"
#include "support/FifoFile.h"

namespace {

using namespace e2e;

struct StartFile {
  const char* file;
  std::vector<std::string> plugins;
  const char* logged;  // the plug-in's load error
};

class BlockingFiles : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // No PiFace, no GPIO registers of this machine.
    setenv("KW_PATH_SPIDEV", (dir_ / "no-spidev").c_str(), 1);
    setenv("KW_PATH_MEM", (dir_ / "no-mem").c_str(), 1);
    setenv("KW_PATH_GPIO_MEM", (dir_ / "no-gpiomem").c_str(), 1);
  }
};

TEST_F(BlockingFiles, AFifoAsAPluginsConfigurationNeitherHoldsTheStartNorTheStop) {
  const StartFile cases[] = {
      {"KwXPlugin_GPIO.conf", {KW_E2E_BOARD, KW_E2E_GPIO}, "!! RPIGPIO -702: Failed to load cfg file"},
      {"KwSymbolsRemote.conf",
       {KW_E2E_SYMBOLS_SERVER, KW_E2E_TAGS_PLUGIN},
       "!! Tagbridge-XML -703: Failed to load conf XML"},
  };
  for (const StartFile& c : cases) {
    SCOPED_TRACE(c.file);
    extraPlugins_.clear();
    for (const std::string& plugin : c.plugins) extraPlugins_ += "    <plugin filename=\"" + plugin + "\"/>\n";
    WriteConfig();
    ASSERT_TRUE(kwtest::MakeFifo((dir_ / c.file).string()));
    Host host(dir_, traceName_);
    Ide ide;
    // Console output of the configuration messages and errors.
    if (Running(host, ide, {"-k", "0x90001"})) ExpectLogged(host, c.logged);
    ide.Close();
    StopHost(host);
    fs::remove(dir_ / c.file);
  }
}

}  // namespace
