#include "app/login_scene.hpp"

#include "app/loading_manager.hpp"
#include "app/ui/login_screen_controller.hpp"
#include "platform/engine/object.hpp"
#include "platform/ui/document.hpp"

namespace Tolvane {

void BuildLoginScene() {
    // A loader kept from an earlier load makes this one a duplicate, which removes itself at wake.
    engine::GameObject::Create("LoadingManager")->AddComponent<LoadingManager>();
    engine::GameObject* login = engine::GameObject::Create("Login");
    login->SetActive(false);
    login->AddComponent<ui::UIDocument>()->sourceAsset = "login.json";
    login->AddComponent<Pelm::UIToolkitUI::LoginScreenController>();
    login->SetActive(true);
}

}  // namespace Tolvane
