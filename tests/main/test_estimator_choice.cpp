// How the user picks the estimator: the command line for one run, the kept
// setting for every run, and the screens the application builds measuring
// with it. The setting lives in temporary folders, never the user's own.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "main/estimator_setting.h"
#include "main/launch_options.h"
#include "main/mode_registry.h"
#include "modes/base_mode_widget.h"
#include "ui_components/status_bar.h"

namespace {

// Puts a program name in front, as in a real argument list, so the tables below hold just the
// options. The list arrives by value, so prepending does not change the case it came from.
LaunchOptions parse_line(QStringList arguments) {
    arguments.prepend(QStringLiteral("orvelin"));
    return LaunchOptions::parse(arguments);
}

// One row of the parsing table. Rows are filled by position, so the order of the fields here must
// stay in step with the columns of the table.
struct EstimatorLine {
    const char* name;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure,
    // where it would otherwise dump the raw bytes of the struct.
    friend void PrintTo(const EstimatorLine& c, std::ostream* os) { *os << c.name; }
    QStringList arguments;
    // Empty both when no estimator was named and when the name was unknown. It is not filled with
    // standard, because choose_estimator has to tell "nothing chosen" from "standard chosen"
    // before it falls back to the kept setting.
    std::optional<Estimator> estimator;
    // The flag as parsed, even beside an unknown name: UnknownNameIsNotSaved expects true here.
    // That nothing gets stored in that case is checked further down, through choose_estimator.
    bool save;
    bool warning;  // one line on stderr, the start goes on
    bool error;    // the start is refused
};

class EstimatorOptionTest : public ::testing::TestWithParam<EstimatorLine> {};

TEST_P(EstimatorOptionTest, ParsesAsExpected) {
    const EstimatorLine& c = GetParam();
    const LaunchOptions options = parse_line(c.arguments);
    EXPECT_EQ(options.error.has_value(), c.error);
    // A refused line makes no promise about the other fields, so the remaining columns of such a
    // row are not compared.
    if (c.error) return;
    EXPECT_EQ(options.estimator, c.estimator);
    EXPECT_EQ(options.save_estimator, c.save);
    // Must be an ASSERT: the lines below dereference the optional, which is undefined when a
    // warning was expected but is missing.
    ASSERT_EQ(options.warning.has_value(), c.warning);
    if (c.warning) {
        EXPECT_FALSE(options.warning->contains(QLatin1Char('\n')));
        // The warning has to quote the rejected name. In the rows that warn, it is the second
        // argument, as in {"--estimator", "fast"}; a row written as "--estimator=fast" would have
        // no index 1.
        EXPECT_TRUE(options.warning->contains(c.arguments.at(1)));
        EXPECT_TRUE(options.warning->contains(QStringLiteral("precise")));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    LaunchOptions, EstimatorOptionTest,
    ::testing::Values(
        //             name                     arguments                                           estimator            save   warn   error
        EstimatorLine{"NoneNamed",              {},                                                 std::nullopt,        false, false, false},
        EstimatorLine{"Precise",                {"--estimator", "precise"},                         Estimator::precise,  false, false, false},
        EstimatorLine{"StandardWithEquals",     {"--estimator=standard"},                           Estimator::standard, false, false, false},
        EstimatorLine{"BesideOtherOptions",     {"--demo", "--estimator", "precise", "--reverse"},  Estimator::precise,  false, false, false},
        EstimatorLine{"Saved",                  {"--save-estimator", "--estimator", "precise"},     Estimator::precise,  true,  false, false},
        EstimatorLine{"UnknownName",            {"--estimator", "fast"},                            std::nullopt,        false, true,  false},
        EstimatorLine{"NameIsCaseSensitive",    {"--estimator", "Precise"},                         std::nullopt,        false, true,  false},
        EstimatorLine{"UnknownNameIsNotSaved",  {"--estimator", "fast", "--save-estimator"},        std::nullopt,        true,  true,  false},
        EstimatorLine{"SaveWithoutName",        {"--save-estimator"},                               std::nullopt,        false, false, true},
        EstimatorLine{"NameMissing",            {"--estimator"},                                    std::nullopt,        false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(EstimatorOption, HelpListsTheOptions) {
    const LaunchOptions options = parse_line({"--help"});
    EXPECT_TRUE(options.help_text.contains("--estimator <NAME>"));
    EXPECT_TRUE(options.help_text.contains("--save-estimator"));
}

class EstimatorSettingTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for every test, so each one starts with an empty folder that
    // is deleted with the fixture.
    QTemporaryDir dir;
    // A folder that does not exist yet, as on a first start.
    QString config_dir() const { return dir.filePath(QStringLiteral("config/ORVELIN")); }
};

TEST_F(EstimatorSettingTest, AKeptEstimatorIsReadBackByALaterRun) {
    // Loading from a folder that is not there yields "nothing kept" and not the default estimator;
    // the default is applied later, by choose_estimator.
    EXPECT_EQ(EstimatorSetting(config_dir()).load(), std::nullopt);

    QString error;
    // Only the temporary folder itself exists at this point, so save has to create both levels,
    // "config" and "ORVELIN".
    ASSERT_TRUE(EstimatorSetting(config_dir()).save(Estimator::precise, &error))
        << error.toStdString();
    // A second object on the same folder plays the later run: what it reports has to come from the
    // file and not from the object that saved it.
    const EstimatorSetting later(config_dir());
    EXPECT_EQ(later.load(), Estimator::precise);
    QFile file(later.file_path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Pins the key and the spelling on disk. Changing either would make settings kept by earlier
    // runs unreadable.
    EXPECT_TRUE(file.readAll().contains("estimator=precise"));

    // Saving over an existing value must replace it, so the next load sees standard and not the
    // earlier precise.
    ASSERT_TRUE(later.save(Estimator::standard, &error));
    EXPECT_EQ(EstimatorSetting(config_dir()).load(), Estimator::standard);
}

TEST_F(EstimatorSettingTest, AnUnknownKeptNameCountsAsNone) {
    // Written straight into the temporary folder, which already exists, so the setting is opened
    // on dir.path() here and not on config_dir().
    QFile file(dir.filePath(EstimatorSetting::FILE_NAME));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nestimator=turbo\n");
    // Closing flushes the text. Without it the load could meet an empty file and return nothing
    // for the wrong reason.
    file.close();
    EXPECT_EQ(EstimatorSetting(dir.path()).load(), std::nullopt);
    EXPECT_EQ(choose_estimator(parse_line({}), EstimatorSetting(dir.path()), nullptr),
              Estimator::standard);
}

// One row of the table for choose_estimator: what is kept beforehand, the options, the estimator
// the run gets, and what is kept afterwards. In CommandLineForOneRun, precise is kept and
// "--estimator standard" is given, so the run uses standard while precise stays on disk.
struct ChoiceCase {
    const char* name;
    friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
    std::optional<Estimator> kept_before;
    QStringList arguments;
    Estimator run;
    std::optional<Estimator> kept_after;
};

// Takes the folder from EstimatorSettingTest and adds just the parameter interface. TestWithParam
// would bring in a second ::testing::Test base and make the class ambiguous.
class EstimatorChoiceTest : public EstimatorSettingTest,
                            public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(EstimatorChoiceTest, TheCommandLineWinsForItsRunAndIsKeptOnlyWhenAsked) {
    const ChoiceCase& c = GetParam();
    const EstimatorSetting setting(config_dir());
    // With nothing to keep, save is not called and the folder stays missing, as on a first start.
    if (c.kept_before) {
        ASSERT_TRUE(setting.save(*c.kept_before, nullptr));
    }

    QString error;
    // This call both picks the estimator and, when asked, writes it, so the kept value is read
    // only after it.
    EXPECT_EQ(choose_estimator(parse_line(c.arguments), setting, &error), c.run);
    // An unknown name is not a failure to keep: "--estimator fast --save-estimator" leaves this
    // empty too.
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(EstimatorSetting(config_dir()).load(), c.kept_after);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Estimator, EstimatorChoiceTest,
    ::testing::Values(
        //          name                           kept before          arguments                                        run                  kept after
        ChoiceCase{"NothingAnywhere",             std::nullopt,        {},                                              Estimator::standard, std::nullopt},
        ChoiceCase{"KeptOnly",                    Estimator::precise,  {},                                              Estimator::precise,  Estimator::precise},
        ChoiceCase{"CommandLineForOneRun",        Estimator::precise,  {"--estimator", "standard"},                     Estimator::standard, Estimator::precise},
        ChoiceCase{"CommandLineKept",             Estimator::standard, {"--estimator", "precise", "--save-estimator"},  Estimator::precise,  Estimator::precise},
        ChoiceCase{"UnknownNameLeavesTheKeptOne", Estimator::precise,  {"--estimator", "fast", "--save-estimator"},     Estimator::precise,  Estimator::precise},
        ChoiceCase{"UnknownNameWithNothingKept",  std::nullopt,        {"--estimator", "fast"},                         Estimator::standard, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(EstimatorSettingTest, AFailureToKeepIsToldAndTheRunGoesOn) {
    // A plain file where the folder should be.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    // Opening for writing creates the file. A file in the folder's place stops even root, whom
    // permission bits would not.
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QString error;
    // The chosen estimator is returned although it could not be stored; the failure travels
    // through the error string alone.
    EXPECT_EQ(choose_estimator(parse_line({"--estimator", "precise", "--save-estimator"}),
                               EstimatorSetting(blocked), &error),
              Estimator::precise);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains(QLatin1Char('\n')));
}

// Every screen the application launches measures with the chosen estimator
// and says so in its status bar.
TEST(EstimatorRegistry, EveryModeScreenGetsTheChosenEstimator) {
    // Both values are tried, so a screen that ignored its argument and used a fixed estimator
    // would fail for one of them.
    for (const Estimator estimator : {Estimator::standard, Estimator::precise}) {
        const ModeRegistry modes = ModeRegistry::defaults(estimator);
        for (const ModeRegistry::Launch* launch : {&modes.practice, &modes.test, &modes.exam}) {
            // Built without a parent, so the unique_ptr is the sole owner and no Qt parent deletes
            // the screen a second time.
            std::unique_ptr<ModeScreen> screen(launch->make_screen(nullptr, ModeSettings{}));
            auto* mode = dynamic_cast<BaseModeWidget*>(screen.get());
            ASSERT_NE(mode, nullptr);
            EXPECT_EQ(mode->estimator(), estimator);
            EXPECT_TRUE(mode->background_measurement()) << "no frame may hold up a screen";
            ASSERT_NE(mode->status_bar(), nullptr);
            EXPECT_EQ(mode->status_bar()->estimator_label()->text(),
                      StatusBar::estimator_text(estimator));
            EXPECT_EQ(mode->status_bar()->estimator_label()->objectName(), "estimatorLabel");
        }
    }
    // The loop compares the label with the same function that is called here, so a wrong wording
    // would pass there. These literals pin the text itself.
    EXPECT_EQ(StatusBar::estimator_text(Estimator::precise), "推定: 高精度");
    EXPECT_EQ(StatusBar::estimator_text(Estimator::standard), "推定: 標準");
}

}  // namespace
