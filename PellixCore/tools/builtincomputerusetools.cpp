/*
 * Registers one tool for each computer-use definition and forwards its calls, by name and with the
 * raw arguments, to one shared executor.
 */
#include "tools/builtincomputerusetools.h"

namespace pellix::tools::BuiltInComputerUseTools {

void install(ToolRegistry &registry, std::shared_ptr<computeruse::ComputerUseTools> tools) {
    // The registry holds weak references, so installing the tools does not keep the executor
    // alive. Once its owner drops it, the tools stop being offered and a late call gets an error.
    const std::weak_ptr<computeruse::ComputerUseTools> weak = tools;
    for (llm::LLMTool definition : computeruse::ComputerUseTools::definitions()) {
        const QString name = definition.function.name;
        ToolRegistry::BuiltIn builtIn;
        builtIn.definition = std::move(definition);
        builtIn.offeredWhen = [weak] {
            const auto t = weak.lock();
            return t && t->isAvailable();
        };
        builtIn.run = [weak, name](ToolArguments arguments, std::stop_token stop) -> QCoro::Task<chat::ToolExecution> {
            // The lock holds the executor alive until the awaited call ends.
            const auto t = weak.lock();
            if (!t) co_return ToolRegistry::error(QStringLiteral("Computer Use is turned off in Settings."));
            auto task = t->execute(name, arguments.raw, stop);
            co_return chat::ToolExecution{co_await std::move(task), std::nullopt};
        };
        registry.add(std::move(builtIn));
    }
}

}  // namespace pellix::tools::BuiltInComputerUseTools
