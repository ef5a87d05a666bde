import { useEffect, useRef, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import type { Profile, ProfileStore } from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { PageUnavailable } from "../../frame/PageUnavailable";
import { useAppStore } from "../../frame/storeContext";
import { type AppStore, profilesView, recordView, useStore } from "../../store";
import { translate, translateCount } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { Field } from "../../widgets/Field";
import { ExportIcon, ImportIcon, PlusIcon } from "../../widgets/icons";
import { Panel } from "../../widgets/Panel";
import { Toggle } from "../../widgets/Toggle";
import {
  createForCurrentCar, exportAllProfiles, importProfilesFromFile, pinProfile, runProfileCommand,
} from "./actions";
import { ProfileRow } from "./ProfileRow";
import { profileName, sortProfiles } from "./scope";

const noChain: readonly string[] = Object.freeze([]);

/** What the page takes from each tick: the profile in force and the chain it was resolved from. */
const resolutionView = recordView((s) => ({
  activeProfileId: s.snapshot?.activeProfileId ?? null,
  chain: s.snapshot?.profileChain ?? noChain,
}));

function ChainRow({ store, chain }: { store: ProfileStore; chain: readonly string[] }) {
  if (chain.length === 0) return <p class="panel__hint">{translate("profiles.nothingResolved")}</p>;
  return (
    <ol class="chain" aria-label={translate("profiles.inUse")}>
      {chain.map((id, index) => (
        <li class="chain__item" key={`${index}:${id}`}>
          {index > 0 && <span class="chain__arrow" aria-hidden="true">→</span>}
          <span class={index === chain.length - 1 ? "chain__name chain__name--last" : "chain__name"}>
            {profileName(store, id)}
          </span>
        </li>
      ))}
    </ol>
  );
}

function ActivePanel({ appStore, profiles }: { appStore: AppStore; profiles: ProfileStore }) {
  const { activeProfileId, chain } = useStore(resolutionView, appStore);
  const pinnedId = profiles.pinnedProfileId;
  const automatic = profiles.autoSelect && pinnedId === null;
  return (
    <Panel ticks label={translate("profiles.activeNow")} title={translate("profiles.inUse")}>
      <ChainRow store={profiles} chain={chain} />
      <div class="rule" />
      <Field label={translate("profiles.pickAutomatically")} description={translate("profiles.pickAutomaticallyHint")}>
        <Toggle
          checked={automatic}
          aria-label={translate("profiles.autoSelect")}
          // Off pins the profile in force now, so the wind stays as it is.
          onChange={(on) => void pinProfile(appStore, on ? null : activeProfileId)}
        />
      </Field>
      {pinnedId !== null && (
        <p class="panel__hint profiles-pinned">{translate("profiles.pinnedTo", { name: profileName(profiles, pinnedId) })}</p>
      )}
    </Panel>
  );
}

interface RenameState {
  id: string | null;
  text: string;
}

function ProfileList({ appStore, profiles }: { appStore: AppStore; profiles: ProfileStore }) {
  const { activeProfileId, chain } = useStore(resolutionView, appStore);
  const [rename, setRename] = useState<RenameState>({ id: null, text: "" });
  // The row being renamed, read by the field's handlers: Escape, Enter and the blur that follows
  // either must settle the edit once.
  const editing = useRef<string | null>(null);

  const startRename = (profile: Profile) => {
    if (editing.current === profile.id) return;
    editing.current = profile.id;
    setRename({ id: profile.id, text: profile.name });
  };
  const endRename = () => {
    editing.current = null;
    setRename({ id: null, text: "" });
  };
  const commitRename = (profile: Profile, text: string) => {
    if (editing.current !== profile.id) return;
    endRename();
    const name = text.trim();
    if (name === "" || name === profile.name) return;
    void runProfileCommand(appStore, () => backendApi.renameProfile({ profileId: profile.id, name }));
  };

  const rows = sortProfiles(profiles.profiles);
  return (
    <Panel
      ticks
      label={translate("profiles.all")}
      title={translateCount("profiles.count", profiles.profiles.length)}
      actions={
        <button type="button" class="btn btn--sm" onClick={() => void createForCurrentCar(appStore)}>
          <PlusIcon />
          {translate("profiles.forCurrentCar")}
        </button>
      }
    >
      <ul class="profiles">
        {rows.map((profile) => (
          <ProfileRow
            key={profile.id}
            profile={profile}
            active={profile.id === activeProfileId}
            inChain={chain.includes(profile.id)}
            pinned={profile.id === profiles.pinnedProfileId}
            editing={rename.id === profile.id}
            editText={rename.id === profile.id ? rename.text : ""}
            onEditText={(text) => setRename((r) => ({ ...r, text }))}
            onStartRename={startRename}
            onCommitRename={commitRename}
            onCancelRename={endRename}
            onPin={(p) => void pinProfile(appStore, p.id === profiles.pinnedProfileId ? null : p.id)}
            onDuplicate={(p) =>
              void runProfileCommand(appStore, () => backendApi.duplicateProfile({ profileId: p.id }))
            }
            onReset={(p) => void runProfileCommand(appStore, () => backendApi.resetProfile({ profileId: p.id }))}
            onDelete={(p) => void runProfileCommand(appStore, () => backendApi.deleteProfile({ profileId: p.id }))}
          />
        ))}
      </ul>
    </Panel>
  );
}

/**
 * Which profiles are in force, the switch between automatic selection and a pinned profile, and
 * every profile with its scope and overrides. The list changes only by reloading it after a command.
 */
export function ProfilesPage(_props: PageProps) {
  useLanguage();
  const appStore = useAppStore();
  const profiles = useStore(profilesView, appStore);

  useEffect(() => {
    void appStore.refreshProfiles();
  }, [appStore]);

  if (profiles === null) {
    return <PageUnavailable title={translate("profiles.title")} what={translate("profiles.what")} />;
  }
  return (
    <div class="page stagger">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("profiles.title")}</h1>
          <p class="page__sub">{translate("profiles.subtitle")}</p>
        </div>
        <span class="spacer" />
        <div class="row">
          <button type="button" class="btn btn--sm" onClick={() => void importProfilesFromFile(appStore)}>
            <ImportIcon />
            {translate("profiles.import")}
          </button>
          <button type="button" class="btn btn--sm" onClick={() => void exportAllProfiles(appStore)}>
            <ExportIcon />
            {translate("profiles.export")}
          </button>
        </div>
      </header>
      <ActivePanel appStore={appStore} profiles={profiles} />
      <ProfileList appStore={appStore} profiles={profiles} />
    </div>
  );
}
