/*
 * Checks how a Java is chosen for a launch: reading the major from a version banner, listing
 * installed Javas and weighing them against the player's settings. The fixture points the search
 * at a jvm folder under the test home, where tests plant fake Javas and then resolve or select
 * one. The first tests compare the choice, the error text or the log lines. The later ones plant
 * scripts that append a line to a file when they run, so the number of probes can be checked as
 * well. Probes started ahead are handed to the selection and then released before the runs are
 * counted.
 */
#include "game/java_runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "java_fixture.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "platform/paths.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Gives a test its own search roots, so the Javas installed on the machine do not change the
// outcome. The roots depend on the home that HomeTest provides, which fixes the order of set-up
// and tear-down below.
class JavaSelectionTest : public test::HomeTest {
protected:
    fs::path jvm_root() const { return home().root() / "jvm"; }
    std::string system_java(const std::string& folder, const std::string& version) {
        return test::make_fake_java(jvm_root() / folder, version).string();
    }
    // The folder comes from the major and the banner from the version, so a test can make the two
    // disagree.
    std::string local_runtime(uint32_t major, const std::string& version) {
        return test::make_fake_java(java_runtime_dir(major), version).string();
    }
    Settings settings() const { return Settings{}; }
    void SetUp() override {
        HomeTest::SetUp();
        // Must follow HomeTest::SetUp, because jvm_root() is built from the home.
        roots_.emplace(jvm_root());
    }
    void TearDown() override {
        // Goes before HomeTest::TearDown, so that the search roots do not outlive the home they
        // point into.
        roots_.reset();
        HomeTest::TearDown();
    }

private:
    // Optional because the fixture is constructed before SetUp runs, when there is no root to give
    // it yet.
    std::optional<test::ScopedJavaRoots> roots_;
};

// In the old scheme the major is the second number, so 1.8.0_392 gives 8, while 17.0.9 gives 17.
// The first line with a version decides: 25-ea cannot be read as a number, and the 21 on the next
// line is not used in its place. Lines ahead of the version line are passed over, and a leading
// plus sign is accepted.
TEST(JavaBanner, MajorFromTheFirstVersionLine) {
    struct Case {
        const char* text;
        std::optional<uint32_t> major;
    } cases[] = {
        {"openjdk version \"1.8.0_392\"\nOpenJDK Runtime", 8},
        {"java version \"17.0.9\" 2023-10-17 LTS\r\n", 17},
        {"openjdk version \"21\" 2023-09-19", 21},
        {"openjdk version \"25-ea\" 2025\nopenjdk version \"21\"", std::nullopt},
        {"openjdk version \"\"", std::nullopt},
        {"Picked up _JAVA_OPTIONS\nopenjdk version \"+11.0.1\"", 11},
        {"no banner at all", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_java_version_banner(c.text), c.major) << c.text;
    EXPECT_TRUE(is_java_compatible(21, 17));
    // A higher major is normally good enough, as 21 is for 17, but 26 is refused where 21 is
    // needed and accepted where 26 is.
    EXPECT_FALSE(is_java_compatible(26, 21));
    EXPECT_TRUE(is_java_compatible(26, 26));
    EXPECT_FALSE(is_java_compatible(16, 17));
}

TEST_F(JavaSelectionTest, RequiredMajorOfAStoredVersion) {
    const fs::path dir = paths::app_data_dir() / "versions" / "custom";
    ASSERT_TRUE(create_dirs(dir));
    ASSERT_TRUE(write_file_atomic(dir / "custom.json",
                                  R"({"id":"custom","type":"release","downloads":{"client":{"sha1":"","url":""}},)"
                                  R"("libraries":[],"assetIndex":{"id":"","sha1":"","url":""},"mainClass":"M",)"
                                  R"("javaVersion":{"majorVersion":5}})"));
    // The file asks for Java 5, and the answer is raised to the floor of 8.
    EXPECT_EQ(required_java_for_version("custom"), 8u);
    EXPECT_EQ(required_java_for_version("1.20.6"), 17u);  // no file: the id decides
    // An id that climbs out of the versions folder gets the same 8 instead of an error.
    EXPECT_EQ(required_java_for_version("../x"), 8u);
}

TEST_F(JavaSelectionTest, SystemJavaLowestCompatibleWins) {
    const auto j21 = system_java("jdk-21", "21.0.2");
    const auto j17 = system_java("jdk-17", "17.0.9");
    system_java("broken", "");  // prints no readable version
    auto sel = resolve_java_for_launch(settings(), 17);
    ASSERT_TRUE(sel) << sel.error();
    // Both 17 and 21 can run a version that needs 17. The lower one is taken, and the install
    // without a readable version does not stop the search.
    EXPECT_EQ(*sel, (JavaSelection{j17, "system", 17}));
    // The list is ordered by path, and an install belongs to it even if its version cannot be
    // read. That is why the broken one comes first here.
    EXPECT_EQ(find_system_javas(), (std::vector<std::string>{(jvm_root() / "broken/bin/java").string(), j17, j21}));
    // Detection without a required major goes the other way from the launch choice and reports the
    // highest version, 21 over 17.
    EXPECT_EQ(detect_system_java(find_system_javas()), std::make_pair(j21, 21u));
}

TEST_F(JavaSelectionTest, Java26IsNotTakenForAVersionThatNeeds25) {
    // The folder name puts 26 ahead of 25 in path order, so taking the first Java that is new
    // enough would pick the wrong one.
    system_java("a-26", "26");
    const auto j25 = system_java("b-25", "25.0.1");
    EXPECT_EQ(resolve_java_for_launch(settings(), 25)->path, j25);
}

TEST_F(JavaSelectionTest, ConfiguredJava) {
    const auto j21 = test::make_fake_java(home().root() / "own21", "21.0.1").string();
    const auto j26 = test::make_fake_java(home().root() / "own26", "26").string();
    Settings s;
    s.java_major_version = 17;
    s.java_executable = "  " + j21 + "  ";
    // A configured path beats the configured major: 17 is set, yet the Java 21 at the path is
    // taken. The spaces around the path are trimmed, and the selection holds the trimmed form.
    EXPECT_EQ(resolve_java_for_launch(s, 17), (JavaSelection{j21, "manual", 21}));

    s.java_major_version.reset();
    s.java_executable = j26;
    // Java 26 is newer than 21 but still refused, so it has a message of its own, apart from the
    // one for a Java that is too old.
    EXPECT_EQ(resolve_java_for_launch(s, 21).error(),
              "Configured Java 26 is not compatible with this Minecraft version (requires Java 21; Java 26+ cannot "
              "run MC 26.x).");
    s.java_executable = j21;
    EXPECT_EQ(resolve_java_for_launch(s, 25).error(),
              "Configured Java 21 is too old for this Minecraft version (requires Java 25+).");
    // A path that leads nowhere ends the choice with an error. It does not fall back to the
    // search, unlike the blank path further down.
    s.java_executable = "/nowhere/java";
    EXPECT_EQ(resolve_java_for_launch(s, 17).error(),
              "Configured Java path does not exist:\n/nowhere/java\n\nCheck Settings → Java.");
    s.java_executable = "   ";  // blank: unset, so the search goes on to a download
    EXPECT_EQ(resolve_java_for_launch(s, 17).error(), "NEEDS_DOWNLOAD:17");

    s.java_executable.reset();
    // A forced major below the requirement is an error as well, and no download is offered, since
    // a downloaded Java 17 could not run a version that needs 21.
    s.java_major_version = 17;
    EXPECT_EQ(resolve_java_for_launch(s, 21).error(),
              "Settings → Java version is set to Java 17, but this Minecraft version requires Java 21+.\nChoose Auto "
              "or Java 21 in Settings.");
}

TEST_F(JavaSelectionTest, DownloadedRuntimeThenSystemForAForcedMajor) {
    Settings s;
    s.java_major_version = 21;
    const auto local = local_runtime(21, "21.0.5");
    // The version needs 17, but the forced 21 is what the search looks for, and the downloaded
    // runtime of that major is found and reported as local.
    EXPECT_EQ(resolve_java_for_launch(s, 17), (JavaSelection{local, "local", 21}));

    local_runtime(21, "17.0.1");  // a runtime that is not what its folder says
    const auto sys = system_java("jdk-21", "21");
    system_java("jdk-17", "17");
    // The banner counts, not the folder: the runtime under 21 now says 17 and is passed over. The
    // system Java 17 would satisfy the version too, but the target is the forced 21.
    EXPECT_EQ(resolve_java_for_launch(s, 17), (JavaSelection{sys, "system", 21}));

    s.java_major_version = 25;
    // The download is for the forced 25, not for the 17 that the version needs.
    EXPECT_EQ(resolve_java_for_launch(s, 17).error(), "NEEDS_DOWNLOAD:25");
}

TEST_F(JavaSelectionTest, JavaSearchSectionLogsAndAsksForADownload) {
    test::RecordingShell shell;
    std::vector<std::string> lines;
    LaunchLogSink log{shell, lines};
    auto choice = select_launch_java(log, settings(), 21);
    // Finding no Java is not a failure here. The call succeeds with an empty selection and the
    // major to download.
    ASSERT_TRUE(choice);
    EXPECT_FALSE(choice->selection);
    EXPECT_EQ(choice->download_major, 21u);
    EXPECT_EQ(lines, (std::vector<std::string>{"", "─── Java Search ───────────────────────────", "  Required Java: 21",
                                               "  Target Java:   21 (auto)"}));

    const auto j21 = system_java("jdk-21", "21");
    lines.clear();
    choice = select_launch_java(log, settings(), 21);
    ASSERT_TRUE(choice && choice->selection);
    // Launch log lines show the home folder as "~".
    EXPECT_EQ(lines.back(), "  Found (system): ~" + j21.substr(home().home().string().size()) + " (Java 21)");
    lines.clear();
    log_java_details(log, *choice->selection);
    EXPECT_EQ(lines, (std::vector<std::string>{"  Java version: openjdk version \"21\" 2024-01-16",
                                               "  Java feature: 21"}));
}

// A fake Java that notes each run in `runs`; `body` runs before the banner.
fs::path counting_java(const fs::path& dir, const std::string& version, const fs::path& runs,
                       const std::string& body = {}) {
    const fs::path exe = dir / "bin" / "java";
    EXPECT_TRUE(create_dirs(exe.parent_path()));
    // Executable before it appears under its name: a search running
    // meanwhile must not find it half made.
    const fs::path staged = dir / "bin" / "java.staged";
    // The run is noted before the body, so a script that gives up in its body is still counted.
    // The banner goes to standard error, where a real Java prints its version.
    EXPECT_TRUE(write_file_atomic(staged, "#!/bin/sh\necho run >> '" + runs.string() + "'\n" + body +
                                              "echo 'openjdk version \"" + version + "\" 2024-01-16' >&2\n"));
    ::chmod(staged.c_str(), 0755);
    fs::rename(staged, exe);
    return exe;
}

// A missing file counts as 0, which is the right answer for a Java that was not run. Otherwise
// there is one line for each run.
size_t line_count(const fs::path& file) {
    const std::string text = read_file(file).value_or("");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// PATH with one more folder in front, for the test's life.
class ScopedPathFront {
public:
    // The old value is copied before setenv is called, because setenv may invalidate the pointer
    // that getenv returned.
    explicit ScopedPathFront(const fs::path& dir) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", (dir.string() + ":" + saved_).c_str(), 1);
    }
    ~ScopedPathFront() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// default-java and the versioned alias are symbolic links to one folder, and
// "java" on PATH leads there too: one Java, one run, and the search still
// names it by the first path in order.
TEST_F(JavaSelectionTest, EachRealJavaIsProbedOnceWhateverNameLeadsToIt) {
    const fs::path runs17 = home().root() / "runs-17", runs21 = home().root() / "runs-21";
    counting_java(jvm_root() / "jdk-17", "17.0.9", runs17);
    counting_java(jvm_root() / "jdk-21", "21.0.2", runs21);
    // The target is relative, so it is resolved from the folder that holds the link and leads to
    // jdk-17 beside it.
    fs::create_directory_symlink("jdk-17", jvm_root() / "default-java");
    fs::create_directory_symlink("jdk-17", jvm_root() / "java-1.17.0-openjdk");
    const fs::path path_dir = home().root() / "path-bin";
    ASSERT_TRUE(create_dirs(path_dir));
    fs::create_symlink(jvm_root() / "jdk-17" / "bin" / "java", path_dir / "java");
    ScopedPathFront path(path_dir);
    set_java_search_roots(JavaSearchRoots{false, {jvm_root()}, true});

    auto sel = resolve_java_for_launch(settings(), 17);
    ASSERT_TRUE(sel) << sel.error();
    // In path order default-java comes before java-1.17.0-openjdk and jdk-17, so the link's own
    // path is reported, not the folder it leads to.
    EXPECT_EQ(*sel, (JavaSelection{(jvm_root() / "default-java/bin/java").string(), "system", 17}));
    EXPECT_EQ(line_count(runs17), 1u);
    EXPECT_EQ(line_count(runs21), 1u);

    Settings forced;
    forced.java_major_version = 21;
    EXPECT_EQ(resolve_java_for_launch(forced, 17), (JavaSelection{(jvm_root() / "jdk-21/bin/java").string(), "system", 21}));
    // Results are not kept from one search to the next: the second search runs both Javas again,
    // even the 17 that cannot match the forced 21.
    EXPECT_EQ(line_count(runs17), 2u);
    EXPECT_EQ(line_count(runs21), 2u);
}

// Every candidate waits until all three have started before it answers: run
// one after another, the first would give up and print no version.
TEST_F(JavaSelectionTest, CandidatesAreProbedAtTheSameTime) {
    const fs::path started = home().root() / "started";
    // A script adds its line and then polls until the file holds three. It gives up after 250
    // waits of 0.02 seconds, about five seconds, and exits before its banner, so a one-by-one
    // search would fail the test and not hang it.
    const std::string barrier = "echo x >> '" + started.string() + "'\n"
                                "i=0\n"
                                "while [ \"$(wc -l < '" + started.string() + "')\" -lt 3 ]; do\n"
                                "  i=$((i+1)); [ $i -gt 250 ] && exit 1\n"
                                "  sleep 0.02\n"
                                "done\n";
    const fs::path runs = home().root() / "runs";
    counting_java(jvm_root() / "a-25", "25", runs, barrier);
    counting_java(jvm_root() / "b-21", "21", runs, barrier);
    counting_java(jvm_root() / "c-17", "17", runs, barrier);
    EXPECT_EQ(detect_system_java(find_system_javas()),
              std::make_pair((jvm_root() / "a-25/bin/java").string(), 25u));
    EXPECT_EQ(line_count(runs), 3u);
}

// The launch starts the search's runs before it knows the version's needs;
// the choice then reads them: every Java runs once, and the section logs
// what it logs without a search started ahead.
TEST_F(JavaSelectionTest, ASearchStartedAheadRunsEachJavaOnceAndLogsTheSameSection) {
    const fs::path runs17 = home().root() / "runs-17", runs21 = home().root() / "runs-21",
                   runs_local = home().root() / "runs-local";
    const auto j17 = counting_java(jvm_root() / "jdk-17", "17.0.9", runs17).string();
    const auto j21 = counting_java(jvm_root() / "jdk-21", "21.0.2", runs21).string();
    counting_java(java_runtime_dir(25), "25", runs_local);

    test::RecordingShell shell;
    std::vector<std::string> lines;
    LaunchLogSink log{shell, lines};
    // Getting the future's value hands over the probes, while the Javas they started may still be
    // running.
    std::unique_ptr<JavaProbes> started = start_java_search(settings()).get();
    ASSERT_TRUE(started);
    auto choice = select_launch_java(log, settings(), 17, started.get());
    ASSERT_TRUE(choice && choice->selection);
    EXPECT_EQ(*choice->selection, (JavaSelection{j17, "system", 17}));
    EXPECT_EQ(lines, (std::vector<std::string>{"", "─── Java Search ───────────────────────────", "  Required Java: 17",
                                               "  Target Java:   17 (auto)",
                                               // Launch log lines show the home folder as "~".
                                               "  Found (system): ~" + j17.substr(home().home().string().size()) +
                                                   " (Java 17)"}));
    // The selection comes with the result of its probe, so the banner can be read from there
    // without another run.
    ASSERT_TRUE(choice->selection_run && *choice->selection_run);
    EXPECT_NE((*choice->selection_run)->err.find("17.0.9"), std::string::npos);
    started.reset();  // waits for runs still going
    // The runtime for 25 was not needed, but the search could not know.
    EXPECT_EQ(line_count(runs17), 1u);
    EXPECT_EQ(line_count(runs21), 1u);
    EXPECT_EQ(line_count(runs_local), 1u);

    // A configured Java is the only one started; the choice takes it as it is.
    Settings configured;
    configured.java_executable = j21;
    started = start_java_search(configured).get();
    lines.clear();
    choice = select_launch_java(log, configured, 17, started.get());
    ASSERT_TRUE(choice && choice->selection);
    EXPECT_EQ(*choice->selection, (JavaSelection{j21, "manual", 21}));
    started.reset();
    EXPECT_EQ(line_count(runs21), 2u);
    // Still one run each from the first search, which shows that the configured path kept the
    // others from being started.
    EXPECT_EQ(line_count(runs17) + line_count(runs_local), 2u);

    // A Java that appeared after the search started is still found.
    const fs::path runs_late = home().root() / "runs-late";
    Settings forced;
    forced.java_major_version = 23;
    // No Java 23 exists at this point, so the probes started here cannot include it. The selection
    // has to look again and run the newcomer itself, once.
    started = start_java_search(forced).get();
    const auto j23 = counting_java(jvm_root() / "jdk-23", "23", runs_late).string();
    lines.clear();
    choice = select_launch_java(log, forced, 17, started.get());
    ASSERT_TRUE(choice && choice->selection);
    EXPECT_EQ(*choice->selection, (JavaSelection{j23, "system", 23}));
    started.reset();
    EXPECT_EQ(line_count(runs_late), 1u);
}

}  // namespace
}  // namespace qv
