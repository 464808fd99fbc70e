// The standalone application: the framework's standalone application with
// our window (StandaloneWindow). The settings file keeps the framework's name
// and place (~/.config/The Quorvel.settings on Linux).
#include "StandaloneWindow.h"

namespace
{
class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        window = std::make_unique<StandaloneWindow> (getApplicationName(), *properties.getUserSettings());
        window->setVisible (true);
    }

    // Every way out keeps the processor state for the next run, a quit on
    // SIGINT included (the framework's event loop quits without asking).
    void shutdown() override
    {
        if (window != nullptr)
            window->holder().savePluginState();
        window = nullptr;
        properties.saveIfNeeded();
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
    juce::ApplicationProperties properties;
    std::unique_ptr<StandaloneWindow> window;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
