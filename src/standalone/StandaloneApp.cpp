// The standalone application: the framework's standalone application with
// our window (StandaloneWindow) and our settings file (SettingsFile), which
// keeps the framework's name, place (~/.config/The Quorvel.settings on Linux)
// and format.
#include "StandaloneWindow.h"

namespace
{
class StandaloneApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        settings = std::make_unique<quorvel::standalone::SettingsFile> (
            quorvel::standalone::SettingsFile::defaultFile (getApplicationName()));
        window = std::make_unique<StandaloneWindow> (getApplicationName(), *settings);
        window->setVisible (true);
    }

    // Every way out keeps the processor state for the next run, a quit on
    // SIGINT included (the framework's event loop quits without asking).
    void shutdown() override
    {
        if (window != nullptr)
            window->holder().savePluginState();
        window = nullptr;
        if (settings != nullptr)
            settings->saveIfNeeded();
        settings = nullptr;
    }

    // A quit asked for by the system (SIGINT, the session ending) saves the
    // processor state like the close button; open dialogs are dismissed first.
    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->holder().savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    std::unique_ptr<quorvel::standalone::SettingsFile> settings;
    std::unique_ptr<StandaloneWindow> window;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
