/*
 * Chooses the settings file for an executable and carries the window's controls to and from one
 * section of it. FormCreate opens a ProfileFile and fills every control. FormClose queues every
 * key and saves once, throwing EIniFileException on any refusal. FormClose does nothing until
 * FormCreate has run.
 */
#include "Settings.h"

#include "platform/profile/ProfileFile.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace nelvo::settings {
namespace {

QString withIniExtension(const QString& exeName)
{
    const qsizetype slash = exeName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = exeName.lastIndexOf(QLatin1Char('.'));
    // Only a dot after the last slash starts an extension: "/opt/x/nelvo.exe" gives
    // "/opt/x/nelvo.ini", and "/src/v1.2/nelvo" gives "/src/v1.2/nelvo.ini".
    const QString stem = dot > slash ? exeName.left(dot) : exeName;
    return stem + QStringLiteral(".ini");
}

QString userConfigFolder(const SettingsEnvironment& environment)
{
    // An empty or relative $XDG_CONFIG_HOME falls to ~/.config; an empty home gives an empty
    // result, so settingsPath stays beside the program.
    if (QDir::isAbsolutePath(environment.configHome))
        return environment.configHome;
    if (environment.home.isEmpty())
        return {};
    return environment.home + QStringLiteral("/.config");
}

// Keys beyond the window's five are written only when the file already held
// them or the user set a value other than the default, so that a file of the
// five keys closes byte for byte as it was.
struct OptionalKey {
    const char16_t* name;
    int fallback;
    int (ISettingsControls::*get)();
    void (ISettingsControls::*set)(int);
};

// Each row here is read in FormCreate and written, under the rule above, in FormClose.
const OptionalKey OptionalKeys[] = {
    {u"Alerte", 3, &ISettingsControls::alertThreshold, &ISettingsControls::setAlertThreshold},
};

} // namespace

namespace {

bool writable(const QString& folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

bool isInstalledFolder(const QString& folder)
{
    static const char* const systemFolders[] = {"/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin",
                                                "/usr/local/sbin", "/usr/games", "/usr/local/games", NELVO_INSTALL_BINDIR};
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    for (const char* systemFolder : systemFolders) {
        const QString known = QFileInfo(QString::fromUtf8(systemFolder)).canonicalFilePath();
        // Canonical paths let a link such as /bin to /usr/bin match. The empty check stops a
        // missing folder from matching a missing system folder.
        if (!known.isEmpty() && known == canonical)
            return true;
    }
    // Someone else's copy that the one running it could not have put there.
    struct stat status {};
    return ::stat(QFile::encodeName(folder).constData(), &status) == 0 && status.st_uid != ::geteuid()
           && !writable(folder);
}

} // namespace

SettingsEnvironment SettingsEnvironment::system()
{
    return {writable, qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath(), isInstalledFolder};
}

QString settingsPath(const QString& exeName)
{
    return settingsPath(exeName, SettingsEnvironment::system());
}

QString settingsPath(const QString& exeName, const SettingsEnvironment& environment)
{
    const QString beside = withIniExtension(exeName);
    const QFileInfo info(beside);
    const bool installed = environment.installedFolder && environment.installedFolder(info.absolutePath());
    // A build in a writable folder, or a copy whose .ini already exists, keeps the file beside it.
    if (!installed && (info.exists() || environment.folderWritable(info.absolutePath())))
        return beside;
    const QString base = userConfigFolder(environment);
    // Without any configuration folder, even an installed copy keeps its file beside itself.
    if (base.isEmpty())
        return beside;
    const QString folder = base + QStringLiteral("/nelvo");
    // When the folder cannot be made, the first close says so by naming the file.
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + info.fileName();
}

// A private type holding nothing beyond ProfileFile, so the header can name it with a forward
// declaration.
class Settings::SettingsFile : public platform::ProfileFile {
public:
    using ProfileFile::ProfileFile;
};

Settings::Settings(QString section)
    : section_(std::move(section))
{
}

Settings::~Settings() = default;

bool Settings::isOpen() const
{
    return file_ != nullptr;
}

// The file is read once, here, for every key.
void Settings::FormCreate(ISettingsControls& controls, const QString& path)
{
    // Replaces any earlier file object, dropping the values queued in it.
    file_ = std::make_unique<SettingsFile>(path);
    controls.setEdit1Text(file_->readString(section_, QStringLiteral("hote"), QStringLiteral("<hôte>")));
    controls.setEdit2Text(file_->readString(section_, QStringLiteral("fichier"), QStringLiteral("nelvo.log")));
    controls.setIntervalValue(file_->readInteger(section_, QStringLiteral("Intervalle"), 5));
    controls.setThresholdValue(file_->readInteger(section_, QStringLiteral("RTTmax"), 50));
    controls.setSizeValue(file_->readInteger(section_, QStringLiteral("Taille"), 16));
    heldKeys_.clear();
    for (const OptionalKey& key : OptionalKeys) {
        const QString name = QString::fromUtf16(key.name);
        if (file_->holds(section_, name))
            heldKeys_.push_back(name);
        (controls.*key.set)(file_->readInteger(section_, name, key.fallback));
    }
    metrics_ = file_->readString(section_, QStringLiteral("Metriques"), QString());
}

// Every key is kept, then the file is written once, all keys or none.
void Settings::FormClose(ISettingsControls& controls)
{
    if (!file_)
        return;
    // Any error, whatever its reason, becomes the same exception naming the file's absolute path.
    const auto refuse = [this](const std::optional<platform::ProfileWriteError>& error) {
        if (error) {
            const QString path = QFileInfo(file_->path()).absoluteFilePath();
            throw EIniFileException(QStringLiteral("Impossible d'écrire dans %1").arg(path).toStdString());
        }
    };
    // A throw here leaves the earlier keys queued; the next close queues them all again, and save
    // applies them in order, so the newest wins.
    refuse(file_->writeString(section_, QStringLiteral("hote"), controls.edit1Text()));
    refuse(file_->writeString(section_, QStringLiteral("fichier"), controls.edit2Text()));
    refuse(file_->writeInteger(section_, QStringLiteral("Intervalle"), controls.intervalValue()));
    refuse(file_->writeInteger(section_, QStringLiteral("RTTmax"), controls.thresholdValue()));
    refuse(file_->writeInteger(section_, QStringLiteral("Taille"), controls.sizeValue()));
    for (const OptionalKey& key : OptionalKeys) {
        const QString name = QString::fromUtf16(key.name);
        const int value = (controls.*key.get)();
        // Alerte left at 3 in a file without it is skipped; set to 0, it is written; held by the
        // file, it is written even at 3.
        if (value != key.fallback || heldKeys_.contains(name))
            refuse(file_->writeInteger(section_, name, value));
    }
    // A failed save throws before the reset, so the object stays open. Save has already emptied
    // its queue, so the retry starts again from the first key.
    refuse(file_->save());
    file_.reset();
}

} // namespace nelvo::settings
