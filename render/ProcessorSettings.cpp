/*
 * Exposes a processor's parameters to the settings parser as ranges, default values and display
 * texts, sets one from a parsed setting, and reads back every parameter's current text for the
 * report. describeParameters and applySetting both skip parameters that are not ranged, so a
 * setting's index counts ranged parameters in the processor's order.
 */
#include "Render.h"

// The processor's parameters as a host sees them: described for the
// settings' parser, set by value, and read back as texts for the report.

namespace tovorender
{

namespace
{
std::string str (const juce::String& text)
{
    return text.toStdString();
}

juce::String withUnit (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto label = parameter.getLabel();
    // An empty label leaves the text as it is, with no trailing space.
    return label.isEmpty() ? text : text + " " + label;
}
} // namespace

std::vector<ParameterInfo> describeParameters (juce::AudioProcessor& processor)
{
    std::vector<ParameterInfo> result;
    for (auto* parameter : processor.getParameters())
    {
        // Skipped parameters take no index, so result positions match applySetting's counting.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        ParameterInfo info;
        info.name = str (parameter->getName (100));
        info.label = str (parameter->getLabel());
        const auto& range = ranged->getNormalisableRange();
        info.start = range.start;
        info.end = range.end;
        // The default is stored normalised; this maps it into the range's own units.
        info.defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());

        const auto textOf = [&] (float normalised) { return str (withUnit (*parameter, parameter->getText (normalised, 100))); };
        // Only choice and bool parameters fill choices; a bool's two entries are its texts at 0
        // and 1.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            for (const auto& c : choice->choices)
                info.choices.push_back (str (c));
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            info.choices = { textOf (0.0f), textOf (1.0f) };

        info.startText = textOf (0.0f);
        info.endText = textOf (1.0f);
        info.defaultText = textOf (ranged->getDefaultValue());
        result.push_back (std::move (info));
    }
    return result;
}

void applySetting (juce::AudioProcessor& processor, const Setting& setting)
{
    // An index past the last ranged parameter matches nothing and sets nothing.
    int index = 0;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (index++ == setting.parameterIndex)
                ranged->setValueNotifyingHost (ranged->convertTo0to1 ((float) setting.value));
}

std::vector<std::pair<std::string, std::string>> settingTexts (juce::AudioProcessor& processor)
{
    std::vector<std::pair<std::string, std::string>> result;
    // Unlike the two functions above, this lists every parameter, ranged or not.
    for (auto* parameter : processor.getParameters())
        result.emplace_back (str (parameter->getName (100)), str (withUnit (*parameter, parameter->getCurrentValueAsText())));
    return result;
}

} // namespace tovorender
