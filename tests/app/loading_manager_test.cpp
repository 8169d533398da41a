// Scene loader: one loader kept across scene loads, the duplicate of a reloaded login scene destroyed at
// wake, and the four loads (previous = one build index lower, next = always the main scene).
#include "app/loading_manager.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

class LoadingManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadingManager::SetInstance(nullptr);
        world = std::make_unique<engine::World>();
        engine::SceneManager& scenes = world->sceneManager();
        // Build order as the application registers it: the login scene first.
        scenes.RegisterScene("Login", [this] {
            engine::GameObject::Create("LoginCanvas");
            LoadingManager* loader = engine::GameObject::Create("LoadingManager")->AddComponent<LoadingManager>();
            // Awake has run: a duplicate has destroyed its object already (freed at the end of the frame).
            made.push_back(loader);
            duplicate.push_back(loader->isDuplicate());
        });
        scenes.RegisterScene("Pelm_NEW", [] { engine::GameObject::Create("TolvaneManager"); });
    }
    void TearDown() override {
        world.reset();
        LoadingManager::SetInstance(nullptr);
    }

    void Load(const char* scene) {
        world->sceneManager().LoadScene(scene);
        world->Step(1.0 / 60.0);
    }
    // Runs `load` on the live loader and lets the frame end.
    void Through(void (LoadingManager::*load)()) {
        ASSERT_NE(LoadingManager::Instance(), nullptr);
        (LoadingManager::Instance()->*load)();
        world->Step(1.0 / 60.0);
    }
    int LiveLoaders() {
        std::vector<LoadingManager*> all;
        engine::Object::FindObjectsOfType(all, true);
        return static_cast<int>(all.size());
    }
    const std::string& Active() { return world->sceneManager().activeSceneName(); }

    std::unique_ptr<engine::World> world;
    std::vector<engine::Ref<LoadingManager>> made;
    std::vector<bool> duplicate;
};

TEST_F(LoadingManagerTest, OneLoaderKeptAcrossLoadsAndTheDuplicateDestroyed) {
    Load("Login");
    ASSERT_EQ(made.size(), 1u);
    LoadingManager* first = made[0].get();
    EXPECT_EQ(LoadingManager::Instance(), first);
    EXPECT_FALSE(duplicate[0]);

    Through(&LoadingManager::LoadMainScene);
    EXPECT_EQ(Active(), "Pelm_NEW");
    EXPECT_NE(engine::GameObject::Find("TolvaneManager"), nullptr);
    EXPECT_EQ(engine::GameObject::Find("LoginCanvas"), nullptr);  // the login scene's own objects went
    EXPECT_EQ(LoadingManager::Instance(), first);
    EXPECT_TRUE(first->alive());

    Through(&LoadingManager::LoadLoginScene);
    EXPECT_EQ(Active(), "Login");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(duplicate[1]);
    EXPECT_FALSE(made[1].alive());
    std::vector<engine::Transform*> loaderObjects;
    for (engine::Transform* root : world->roots())
        if (root->gameObject()->name() == "LoadingManager") loaderObjects.push_back(root);
    EXPECT_EQ(loaderObjects.size(), 1u) << "the duplicate's whole object is destroyed";
    EXPECT_NE(engine::GameObject::Find("LoginCanvas"), nullptr) << "the rest of the scene stays";
    EXPECT_EQ(LoadingManager::Instance(), first);
    EXPECT_EQ(LiveLoaders(), 1);
}

TEST_F(LoadingManagerTest, LoadsByNameAndBuildIndex) {
    struct Case {
        const char* from;
        void (LoadingManager::*load)();
        const char* to;
    };
    const Case cases[] = {
        {"Login", &LoadingManager::LoadMainScene, "Pelm_NEW"},
        {"Login", &LoadingManager::LoadNextScene, "Pelm_NEW"},
        {"Pelm_NEW", &LoadingManager::LoadNextScene, "Pelm_NEW"},  // next is always the main scene
        {"Pelm_NEW", &LoadingManager::LoadPreviousScene, "Login"},  // build index 1 - 1
        {"Pelm_NEW", &LoadingManager::LoadLoginScene, "Login"},
    };
    int builds = 0;
    world->sceneManager().RegisterScene("Pelm_NEW", [&] {
        ++builds;
        engine::GameObject::Create("TolvaneManager");
    });
    Load("Login");
    for (const Case& c : cases) {
        Load(c.from);
        ASSERT_EQ(Active(), c.from);
        builds = 0;
        Through(c.load);
        EXPECT_EQ(Active(), c.to) << c.from << " -> " << c.to;
        if (std::string(c.to) == "Pelm_NEW") {
            EXPECT_EQ(builds, 1) << "reloaded even when already active";
        }
    }
}

TEST_F(LoadingManagerTest, PreviousFromTheFirstSceneIsRefusedByTheEngine) {
    Load("Login");
    engine::LogCapture log;
    Through(&LoadingManager::LoadPreviousScene);
    EXPECT_EQ(Active(), "Login");
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "build index -1"));
}

TEST_F(LoadingManagerTest, InstanceClearsWhenItsObjectGoes) {
    Load("Login");
    ASSERT_NE(LoadingManager::Instance(), nullptr);
    engine::Object::Destroy(LoadingManager::Instance()->gameObject());
    EXPECT_EQ(LoadingManager::Instance(), nullptr);
    Load("Login");  // a new first loader wins again
    EXPECT_EQ(LoadingManager::Instance(), made.back().get());
}

}  // namespace
