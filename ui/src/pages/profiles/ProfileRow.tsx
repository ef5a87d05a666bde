import { useEffect, useRef } from "preact/hooks";
import type { Profile } from "../../api/types";
import { translate } from "../../texts";
import { classes } from "../../widgets/classes";
import { BinIcon } from "../../widgets/icons";
import { overrideSummary, scopeDepth, scopeLabel } from "./scope";

export interface ProfileRowProps {
  profile: Profile;
  active: boolean;
  inChain: boolean;
  pinned: boolean;
  /** The row's name is being edited; `editText` is the field's text. */
  editing: boolean;
  editText: string;
  onEditText: (text: string) => void;
  onStartRename: (profile: Profile) => void;
  /** Enter or leaving the field, with the field's text. */
  onCommitRename: (profile: Profile, text: string) => void;
  onCancelRename: () => void;
  onPin: (profile: Profile) => void;
  onDuplicate: (profile: Profile) => void;
  onReset: (profile: Profile) => void;
  onDelete: (profile: Profile) => void;
}

function RenameField({ profile, text, onText, onCommit, onCancel }: {
  profile: Profile;
  text: string;
  onText: (text: string) => void;
  onCommit: (profile: Profile, text: string) => void;
  onCancel: () => void;
}) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  return (
    <input
      ref={field}
      class="profile__rename"
      type="text"
      value={text}
      spellcheck={false}
      autoComplete="off"
      aria-label={translate("profiles.rename")}
      onInput={(e) => onText(e.currentTarget.value)}
      onBlur={(e) => onCommit(profile, e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          onCommit(profile, e.currentTarget.value);
        } else if (e.key === "Escape") {
          e.preventDefault();
          onCancel();
        }
      }}
    />
  );
}

/** One profile: its name, scope and what it overrides, with its actions. */
export function ProfileRow(props: ProfileRowProps) {
  const { profile, active, inChain, pinned, editing } = props;
  const isGlobal = profile.scope.kind === "global";
  return (
    <li
      class={classes("profile", active && "profile--active", inChain && "profile--chain")}
      style={{ "--depth": String(scopeDepth(profile.scope)) }}
      data-profile-id={profile.id}
    >
      <span class="profile__bar" aria-hidden="true" />
      <div class="profile__main">
        <div class="profile__line">
          {editing ? (
            <RenameField
              profile={profile}
              text={props.editText}
              onText={props.onEditText}
              onCommit={props.onCommitRename}
              onCancel={props.onCancelRename}
            />
          ) : (
            <button type="button" class="profile__name" onDblClick={() => props.onStartRename(profile)}>
              {profile.name}
            </button>
          )}
          {pinned && <span class="profile__tag">{translate("profiles.pinnedTag")}</span>}
          {active && <span class="profile__tag profile__tag--active">{translate("profiles.inUseTag")}</span>}
        </div>
        <div class="profile__scope mono">
          {scopeLabel(profile.scope)} · {overrideSummary(profile)}
        </div>
      </div>
      <div class="profile__actions">
        <button type="button" class="btn btn--sm btn--ghost" onClick={() => props.onPin(profile)}>
          {translate(pinned ? "profiles.unpin" : "profiles.pin")}
        </button>
        <button
          type="button"
          class="btn btn--sm btn--ghost"
          // While this row is being renamed, pressing Rename must not first end the edit by
          // taking the focus away.
          onMouseDown={editing ? (e) => e.preventDefault() : undefined}
          onClick={() => props.onStartRename(profile)}
        >
          {translate("profiles.rename")}
        </button>
        <button type="button" class="btn btn--sm btn--ghost" onClick={() => props.onDuplicate(profile)}>
          {translate("profiles.duplicate")}
        </button>
        <button type="button" class="btn btn--sm btn--ghost" onClick={() => props.onReset(profile)}>
          {translate("profiles.reset")}
        </button>
        {!isGlobal && (
          <button
            type="button"
            class="btn btn--sm btn--ghost profile__delete"
            aria-label={translate("profiles.deleteAria", { name: profile.name })}
            title={translate("profiles.deleteAria", { name: profile.name })}
            onClick={() => props.onDelete(profile)}
          >
            <BinIcon />
          </button>
        )}
      </div>
    </li>
  );
}
